// Engine SDK stand-in: the engine's allocator as plug-ins see it, and the
// allocating operator new and delete helpers built on it.
#pragma once

#include <AK/SoundEngine/Common/AkTypes.h>

namespace AK {

class IAkPluginMemAlloc {
protected:
    virtual ~IAkPluginMemAlloc() {}

public:
    // Returns null when out of memory.
    virtual void* Malloc(size_t in_uSize, const char* in_pszFile, AkUInt32 in_uLine) = 0;
    virtual void Free(void* in_pMemAddress) = 0;
};

// Runs the destructor, then returns the memory to the allocator.
template <class T>
inline void AkDelete(IAkPluginMemAlloc* in_pAllocator, T* in_pObject)
{
    if (in_pObject) {
        in_pObject->~T();
        in_pAllocator->Free(in_pObject);
    }
}

} // namespace AK

// Non-throwing: a null result of Malloc makes the new-expression yield null
// without running the constructor.
inline void* operator new(size_t size, AK::IAkPluginMemAlloc* in_pAllocator, const char* szFile,
                          AkUInt32 ulLine) noexcept
{
    return in_pAllocator->Malloc(size, szFile, ulLine);
}

// Called only if a constructor run by the operator above throws.
inline void operator delete(void* ptr, AK::IAkPluginMemAlloc* in_pAllocator, const char*, AkUInt32) noexcept
{
    in_pAllocator->Free(ptr);
}

#define AK_PLUGIN_NEW(_allocator, _what) new ((_allocator), __FILE__, __LINE__) _what
#define AK_PLUGIN_DELETE(_allocator, _what) AK::AkDelete((_allocator), (_what))
#define AK_PLUGIN_ALLOC(_allocator, _size) (_allocator)->Malloc((_size), __FILE__, __LINE__)
#define AK_PLUGIN_FREE(_allocator, _pvmem) (_allocator)->Free((_pvmem))
