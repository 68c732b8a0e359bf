// The out-of-line parts of the C++ runtime that MSVC's vcruntime and libc++'s
// library would supply, for code compiled by clang with the Microsoft ABI
// against libc++'s headers. The exception machinery itself
// (_CxxThrowException, __CxxFrameHandler3), terminate, malloc and free come
// from ucrtbase.dll.
#include <cstdlib>
#include <exception>
#include <new>
#include <stdexcept>

// Every object that uses floating point refers to this marker.
extern "C" int _fltused = 0;

// The vftable of ::type_info. Every RTTI descriptor the compiler emits
// (including those that describe a thrown exception) points at it; the
// exception runtime compares descriptors, it never calls through the table.
namespace {
void TypeInfoDestructor(void*, unsigned) {}
} // namespace
extern "C" const void* const VantrelTypeInfoVftable[1] __asm__("??_7type_info@@6B@") = {
    reinterpret_cast<const void*>(&TypeInfoDestructor)};

// libc++'s message holder for the standard exceptions. It is only ever given
// string literals, so it keeps the pointer instead of a counted copy.
_LIBCPP_BEGIN_NAMESPACE_STD
__libcpp_refstring::__libcpp_refstring(const char* msg) : __imp_(msg) {}
__libcpp_refstring::__libcpp_refstring(const __libcpp_refstring& other) noexcept : __imp_(other.__imp_) {}
__libcpp_refstring& __libcpp_refstring::operator=(const __libcpp_refstring& other) noexcept
{
    __imp_ = other.__imp_;
    return *this;
}
__libcpp_refstring::~__libcpp_refstring() {}
_LIBCPP_END_NAMESPACE_STD

namespace std {
exception::~exception() noexcept {}
const char* exception::what() const noexcept { return "std::exception"; }
bad_alloc::bad_alloc() noexcept {}
bad_alloc::~bad_alloc() noexcept {}
const char* bad_alloc::what() const noexcept { return "std::bad_alloc"; }
bad_array_new_length::bad_array_new_length() noexcept {}
bad_array_new_length::~bad_array_new_length() noexcept {}
const char* bad_array_new_length::what() const noexcept { return "bad_array_new_length"; }

logic_error::logic_error(const char* message) : __imp_(message) {}
logic_error::logic_error(const logic_error& other) noexcept : exception(other), __imp_(other.__imp_) {}
logic_error& logic_error::operator=(const logic_error& other) noexcept
{
    __imp_ = other.__imp_;
    return *this;
}
logic_error::~logic_error() noexcept {}
const char* logic_error::what() const noexcept { return __imp_.c_str(); }
length_error::~length_error() noexcept {}
out_of_range::~out_of_range() noexcept {}
invalid_argument::~invalid_argument() noexcept {}

const nothrow_t nothrow{};
} // namespace std

// An exception that leaves a noexcept function ends the program.
extern "C" void __cdecl terminate(void);
extern "C" [[noreturn]] void __cdecl __std_terminate(void)
{
    terminate();
    std::abort();
}

// operator new as the standard has it: a failed allocation throws
// std::bad_alloc (no new-handler is ever installed), the nothrow forms return
// null; every delete gives the block back to the C runtime.
namespace {
void* Allocate(std::size_t size) noexcept { return std::malloc(size == 0 ? 1 : size); }

extern "C" void* __cdecl _aligned_malloc(std::size_t size, std::size_t alignment);
extern "C" void __cdecl _aligned_free(void* block);
void* AllocateAligned(std::size_t size, std::align_val_t alignment) noexcept
{
    return _aligned_malloc(size == 0 ? 1 : size, static_cast<std::size_t>(alignment));
}
} // namespace

void* operator new(std::size_t size)
{
    if (void* block = Allocate(size))
        return block;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return ::operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { std::free(block); }

void* operator new(std::size_t size, std::align_val_t alignment)
{
    if (void* block = AllocateAligned(size, alignment))
        return block;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size, std::align_val_t alignment) { return ::operator new(size, alignment); }
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    return AllocateAligned(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    return AllocateAligned(size, alignment);
}
void operator delete(void* block, std::align_val_t) noexcept { _aligned_free(block); }
void operator delete[](void* block, std::align_val_t) noexcept { _aligned_free(block); }
void operator delete(void* block, std::size_t, std::align_val_t) noexcept { _aligned_free(block); }
void operator delete[](void* block, std::size_t, std::align_val_t) noexcept { _aligned_free(block); }
void operator delete(void* block, std::align_val_t, const std::nothrow_t&) noexcept { _aligned_free(block); }
void operator delete[](void* block, std::align_val_t, const std::nothrow_t&) noexcept { _aligned_free(block); }
