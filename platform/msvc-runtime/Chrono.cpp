// std::chrono::steady_clock::now and std::this_thread::sleep_for, which
// libc++ keeps in its library: the performance counter and Sleep, as libc++
// uses them on Windows.
#include <windows.h>

#include <chrono>
#include <thread>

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

namespace this_thread {

void sleep_for(const chrono::nanoseconds& duration)
{
    if (duration <= chrono::nanoseconds::zero())
        return;
    // Whole milliseconds, rounded up: never shorter than asked.
    const long long ms = (duration.count() + 999999) / 1000000;
    Sleep(ms > 0x7FFFFFFE ? DWORD(0x7FFFFFFE) : DWORD(ms));
}

} // namespace this_thread
_LIBCPP_END_NAMESPACE_STD
