// The exported head of the registration list, and in configurations with
// asserts the hook that the SDK's inline functions report to. Each platform
// library links one registration record at the head of this list.
#include "VantrelPluginIdentity.h"

DEFINE_PLUGIN_REGISTER_HOOK

// A failed assertion inside an SDK inline function is ignored, so it never
// stops the game. Without asserts the SDK declares no hook and this is empty.
DEFINEDUMMYASSERTHOOK
