// Start-up and shut-down steps shared by the image entry points.
#pragma once

// Runs the constructors of the image's globals, in the order the linker laid them out.
void VantrelRunInitializers();
// Makes atexit fill the image's own table (a DLL) instead of the process's list.
void VantrelUseModuleExitTable();
// Runs and empties the image's own table, last registered first.
void VantrelRunModuleExitTable();
