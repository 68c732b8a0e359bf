// The binary facts of the engine SDK that a plug-in library depends on: the
// virtual slot of every method the plug-in implements or calls, the size and
// field offsets of the records the engine and the plug-in exchange, enum
// widths and values. Checked against the SDK headers the build uses (our
// stand-in, or a real SDK), with the ABI of the compiler at hand: Itanium
// numbering on Linux and macOS, Microsoft numbering on the Windows build.
#pragma once

namespace vantrel_abi {

// Called once per fact; detail says what was found when ok is false.
typedef void (*CheckReport)(const char* fact, bool ok, const char* detail);

// Checks every fact and returns the number that failed.
int RunSdkAbiChecks(CheckReport report);

} // namespace vantrel_abi
