// std::chrono::steady_clock::now, which libc++ keeps in its library: the
// performance counter, as libc++ reads it on Windows.
#include <windows.h>

#include <chrono>

_LIBCPP_BEGIN_NAMESPACE_STD
namespace chrono {

steady_clock::time_point steady_clock::now() noexcept
{
    // Read every time: a function-local static would need vcruntime's
    // thread-safe initialisation, which this runtime does not provide.
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    LARGE_INTEGER counter;
    QueryPerformanceCounter(&counter);
    // Whole seconds and the rest apart, so that the product cannot overflow.
    const long long seconds = counter.QuadPart / frequency.QuadPart;
    const long long rest = counter.QuadPart % frequency.QuadPart;
    return time_point(nanoseconds(seconds * 1000000000LL + rest * 1000000000LL / frequency.QuadPart));
}

} // namespace chrono
_LIBCPP_END_NAMESPACE_STD
