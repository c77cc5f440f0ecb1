#include "RunCommand.h"

#include <cstdio>

namespace kvxhost {

int runRun(const std::vector<std::string>&) {
    std::fputs("kvxhost run: not built yet\n", stderr);
    return 2;
}

}  // namespace kvxhost
