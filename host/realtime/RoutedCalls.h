// Where a platform cannot interpose a library's calls by symbol, its loader routes them to
// the watch instead: on Windows each library carries its own C++ runtime, so the tests
// point the library's imports of the C runtime's heap functions here (see
// tests/support/windows/CountedHeapImports.cpp).
#pragma once

namespace kvxhost::realtime {

// Counts one call of the named function on this thread while the watch is armed there.
// Never allocates or locks.
void noteRoutedCall(const char* function) noexcept;

}  // namespace kvxhost::realtime
