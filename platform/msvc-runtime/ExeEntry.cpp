// The entry point of a console program with main, in place of MSVC's
// mainCRTStartup: the C runtime's arguments and environment, the globals'
// constructors, main, then exit (which flushes stdio and runs atexit).
#include <stdlib.h>

#include "ImageStartup.h"

// ucrtbase.dll's start-up functions, which mingw-w64's headers do not declare.
extern "C" {
void __cdecl _set_app_type(int type);
int __cdecl _configure_narrow_argv(int mode);
int __cdecl _initialize_narrow_environment(void);
}
const int kConsoleApp = 1;          // _crt_console_app
const int kUnexpandedArguments = 1; // _crt_argv_unexpanded_arguments

int main(int argc, char** argv);

extern "C" int mainCRTStartup()
{
    _set_app_type(kConsoleApp);
    _configure_narrow_argv(kUnexpandedArguments);
    _initialize_narrow_environment();
    VantrelRunInitializers();
    exit(main(*__p___argc(), *__p___argv()));
}
