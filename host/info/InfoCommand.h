#pragma once

#include <string>
#include <vector>

namespace kvxhost {

// kvxhost info [options] LIB.kvx...: exit status 0 when every library loaded and every
// described kind was created and released, 1 when one did not, 2 on a usage error.
int runInfo(const std::vector<std::string>& args);

}  // namespace kvxhost
