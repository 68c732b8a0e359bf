// The entry point of a console program with wmain, in place of MSVC's
// wmainCRTStartup (see ExeEntry.cpp).
#include <stdlib.h>

#include "ImageStartup.h"

// ucrtbase.dll's start-up functions, which mingw-w64's headers do not declare.
extern "C" {
void __cdecl _set_app_type(int type);
int __cdecl _configure_wide_argv(int mode);
int __cdecl _initialize_wide_environment(void);
}
const int kConsoleApp = 1;          // _crt_console_app
const int kUnexpandedArguments = 1; // _crt_argv_unexpanded_arguments

int wmain(int argc, wchar_t** argv);

extern "C" int wmainCRTStartup()
{
    _set_app_type(kConsoleApp);
    _configure_wide_argv(kUnexpandedArguments);
    _initialize_wide_environment();
    VantrelRunInitializers();
    exit(wmain(*__p___argc(), *__p___wargv()));
}
