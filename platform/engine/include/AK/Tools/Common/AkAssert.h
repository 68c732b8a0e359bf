// Engine SDK stand-in: the assertion macro that the SDK's inline functions use.
// A failed assertion calls g_pAssertHook, which the plug-in library defines.
#pragma once

typedef void (*AkAssertHook)(const char* in_pszExpression, const char* in_pszFileName, int in_lineNumber);

extern AkAssertHook g_pAssertHook;

#define AKASSERT(Condition)                                      \
    do {                                                         \
        if (!(Condition) && g_pAssertHook)                       \
            g_pAssertHook(#Condition, __FILE__, __LINE__);       \
    } while (false)
