#pragma once

#include <string>
#include <vector>

namespace kvxhost {

// kvxhost fuzz LIB.kvx... [options]; answers the exit status.
int runFuzz(const std::vector<std::string>& args);

}  // namespace kvxhost
