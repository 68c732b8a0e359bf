// The std::string and std::wstring members that libc++'s headers declare as
// extern templates, to be found in the libc++ library, which this build does
// not have: instantiated here from the same headers.
#include <cstdio>
#include <string>

_LIBCPP_BEGIN_NAMESPACE_STD
#define VANTREL_INSTANTIATE(...) template __VA_ARGS__;
#ifdef _LIBCPP_ABI_STRING_OPTIMIZED_EXTERNAL_INSTANTIATION
_LIBCPP_STRING_UNSTABLE_EXTERN_TEMPLATE_LIST(VANTREL_INSTANTIATE, char)
_LIBCPP_STRING_UNSTABLE_EXTERN_TEMPLATE_LIST(VANTREL_INSTANTIATE, wchar_t)
#else
_LIBCPP_STRING_V1_EXTERN_TEMPLATE_LIST(VANTREL_INSTANTIATE, char)
_LIBCPP_STRING_V1_EXTERN_TEMPLATE_LIST(VANTREL_INSTANTIATE, wchar_t)
#endif
#undef VANTREL_INSTANTIATE
template string operator+ <char, char_traits<char>, allocator<char> >(const char*, const string&);

namespace {
template <class T>
string Formatted(const char* format, T value)
{
    char text[32];
    const int length = std::snprintf(text, sizeof text, format, value);
    return string(text, length > 0 ? size_t(length) : 0);
}
} // namespace

string to_string(int value) { return Formatted("%d", value); }
string to_string(unsigned value) { return Formatted("%u", value); }
string to_string(long value) { return Formatted("%ld", value); }
string to_string(unsigned long value) { return Formatted("%lu", value); }
string to_string(long long value) { return Formatted("%lld", value); }
string to_string(unsigned long long value) { return Formatted("%llu", value); }
_LIBCPP_END_NAMESPACE_STD
