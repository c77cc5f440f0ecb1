#pragma once

#include <string>
#include <vector>

namespace kvxhost {

// kvxhost diff ...: returns the process exit status.
int runDiff(const std::vector<std::string>& args);

}  // namespace kvxhost
