#include "ValidateCommand.h"

#include <cstdio>

namespace kvxhost {

int runValidate(const std::vector<std::string>&) {
    std::fputs("kvxhost validate: not built yet\n", stderr);
    return 2;
}

}  // namespace kvxhost
