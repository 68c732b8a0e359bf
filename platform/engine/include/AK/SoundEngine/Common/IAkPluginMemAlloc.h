// Engine SDK stand-in: the engine's allocator as plug-ins see it, and the
// allocating operator new and the delete helper built on it.
#pragma once

#include <AK/SoundEngine/Common/AkTypes.h>

namespace AK {

class IAkPluginMemAlloc {
protected:
    virtual ~IAkPluginMemAlloc() {}

public:
    // Each returns null when out of memory.
    virtual void* Malloc(size_t in_uSize, const char* in_pszFile, AkUInt32 in_uLine) = 0;
    virtual void Free(void* in_pMemAddress) = 0;
    virtual void* Malign(size_t in_uSize, size_t in_uAlignment, const char* in_pszFile, AkUInt32 in_uLine) = 0;
    virtual void* Realloc(void* in_pMemAddress, size_t in_uSize, const char* in_pszFile, AkUInt32 in_uLine) = 0;
    virtual void* ReallocAligned(void* in_pMemAddress, size_t in_uSize, size_t in_uAlignment, const char* in_pszFile,
                                 AkUInt32 in_uLine) = 0;
};

} // namespace AK

// Non-throwing: a null result of Malloc makes the new-expression yield null
// without running the constructor.
inline void* operator new(size_t size, AK::IAkPluginMemAlloc* in_pAllocator, const char* szFile,
                          AkUInt32 ulLine) noexcept
{
    return in_pAllocator->Malloc(size, szFile, ulLine);
}

// Pairs with the operator above and does nothing: should a constructor run by
// it throw, the memory is not given back.
inline void operator delete(void*, AK::IAkPluginMemAlloc*, const char*, AkUInt32) noexcept {}

// Runs the destructor, then returns the memory to the allocator.
template <class T>
inline void AK_PLUGIN_DELETE(AK::IAkPluginMemAlloc* in_pAllocator, T* in_pObject)
{
    if (in_pObject) {
        in_pObject->~T();
        in_pAllocator->Free(in_pObject);
    }
}

#define AK_PLUGIN_NEW(_allocator, _what) new ((_allocator), __FILE__, __LINE__) _what
#define AK_PLUGIN_ALLOC(_allocator, _size) (_allocator)->Malloc((_size), __FILE__, __LINE__)
#define AK_PLUGIN_FREE(_allocator, _pvmem) (_allocator)->Free((_pvmem))
