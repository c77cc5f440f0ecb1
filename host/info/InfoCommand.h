#pragma once

#include <string>
#include <vector>

namespace kvxhost {

// kvxhost info LIB.kvx...: exit status 0 when every library loaded and every
// described kind was created and released.
int runInfo(const std::vector<std::string>& libraries);

}  // namespace kvxhost
