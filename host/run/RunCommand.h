#pragma once

#include <string>
#include <vector>

namespace kvxhost {

// kvxhost run ...: returns the process exit status.
int runRun(const std::vector<std::string>& args);

}  // namespace kvxhost
