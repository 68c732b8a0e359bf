// The exported head of the registration list and the assert hook. Each platform
// library links one registration record at the head of this list.
#include "VantrelPluginIdentity.h"

DEFINE_PLUGIN_REGISTER_HOOK

void AkAssertHookFunc(const char*, const char*, int) {}

AkAssertHook g_pAssertHook = AkAssertHookFunc;
