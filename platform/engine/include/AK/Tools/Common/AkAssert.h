// Engine SDK stand-in: the assertion macro that the SDK's inline functions use.
// Asserts exist in debug configurations only (_DEBUG, or AK_ENABLE_ASSERTS
// asked for directly). Only then are the hook type and g_pAssertHook declared,
// and a failed assertion calls the hook, which the plug-in library defines
// with DEFINEDUMMYASSERTHOOK. Otherwise AKASSERT evaluates nothing and
// DEFINEDUMMYASSERTHOOK defines nothing.
#pragma once

#if defined(_DEBUG) && !defined(AK_DISABLE_ASSERTS) && !defined(AK_ENABLE_ASSERTS)
#define AK_ENABLE_ASSERTS
#endif

#if defined(AK_ENABLE_ASSERTS)

typedef void (*AkAssertHook)(const char* in_pszExpression, const char* in_pszFileName, int in_lineNumber);

extern AkAssertHook g_pAssertHook;

#define AKASSERT(Condition)                                      \
    do {                                                         \
        if (!(Condition) && g_pAssertHook)                       \
            g_pAssertHook(#Condition, __FILE__, __LINE__);       \
    } while (false)

#define DEFINEDUMMYASSERTHOOK                                                                  \
    void AkAssertHookFunc(const char* in_pszExpression, const char* in_pszFileName,            \
                          int in_lineNumber)                                                   \
    {                                                                                          \
    }                                                                                          \
    AkAssertHook g_pAssertHook = AkAssertHookFunc;

#else

#define AKASSERT(Condition) ((void)0)
#define DEFINEDUMMYASSERTHOOK

#endif
