#include "DiffCommand.h"

#include <cstdio>

namespace kvxhost {

int runDiff(const std::vector<std::string>&) {
    std::fputs("kvxhost diff: not built yet\n", stderr);
    return 2;
}

}  // namespace kvxhost
