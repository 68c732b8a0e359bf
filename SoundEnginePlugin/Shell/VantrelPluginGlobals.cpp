// The exported head of the registration list, and in configurations with
// asserts the hook that the SDK's inline functions report to. Each platform
// library links one registration record at the head of this list.
#include "VantrelPluginIdentity.h"

#include <AK/Tools/Common/AkAssert.h>

DEFINE_PLUGIN_REGISTER_HOOK

// A failed assertion inside an SDK inline function is ignored, so it never
// stops the game. These are the definitions the SDK's DEFINEDUMMYASSERTHOOK
// makes, under the SDK's own condition (asserts exist only when it defines
// AK_ENABLE_ASSERTS), written out with unnamed parameters: the macro names
// parameters its empty body never uses, which -Wunused-parameter reports in
// the file that expands it (clang even when the SDK is included as system
// headers, every compiler when a game includes it as ordinary ones).
#if defined(AK_ENABLE_ASSERTS)
void AkAssertHookFunc(const char*, const char*, int) {}
AkAssertHook g_pAssertHook = AkAssertHookFunc;
#endif
