// Allocation counting for libraries loaded on Windows. A library carries its own static
// copy of the C++ runtime, so the test program cannot replace the operator new it calls;
// every allocation in it still ends in the C runtime DLL's malloc, calloc or realloc,
// which it imports by name. Pointing those import slots at counting versions lets
// AllocationScope see the library's allocations, as the exported replacements do on Linux.
#pragma once

#include <windows.h>

namespace kvx_test {

// Redirects the module's imports of the C runtime's allocation functions; answers how
// many import slots now count.
int countHeapCallsOf(HMODULE module);

}  // namespace kvx_test
