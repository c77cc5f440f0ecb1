#pragma once

#include <string>
#include <vector>

namespace kvxhost {

// kvxhost validate ...: returns the process exit status.
int runValidate(const std::vector<std::string>& args);

}  // namespace kvxhost
