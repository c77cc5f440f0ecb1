#pragma once

#include <string>
#include <vector>

namespace kvxhost {

// kvxhost live ...: returns the process exit status.
int runLive(const std::vector<std::string>& args);

}  // namespace kvxhost
