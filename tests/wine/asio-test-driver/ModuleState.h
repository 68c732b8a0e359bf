// What the DLL as a whole keeps: its module handle, the counts that tell
// DllCanUnloadNow whether anything of it is still in use, and which threads
// are the driver's own.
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

// Keeps the DLL loaded for the life of the process, whatever FreeLibrary or
// COM does later: for code of ours that may run after the host let go of it.
void PinModule();

// Marks the calling thread as one of the driver's own (its clock thread).
void MarkDriverThread();
bool OnDriverThread();
