// What the DLL as a whole keeps: its module handle and the counts that tell
// DllCanUnloadNow whether anything of it is still in use.
#pragma once

#include <windows.h>

HMODULE ThisModule();

// Live driver objects and class factory references.
void ObjectCreated();
void ObjectDestroyed();
// IClassFactory::LockServer.
void ServerLocked();
void ServerUnlocked();

bool ModuleInUse();
