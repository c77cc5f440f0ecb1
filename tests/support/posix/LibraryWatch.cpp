#include "LibraryWatch.h"

namespace kvx_test {

void watchCallsOf(void*) {}

}  // namespace kvx_test
