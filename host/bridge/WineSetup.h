// WineSetup: what running a Windows library through a bridge needs from the machine: Debian's
// wine64 ($KVX_WINE names another), a wine prefix, and a wineserver.
//
// The prefix is one for all of kvxhost's bridges, made on first use (wineboot, some 15 to 20
// s, once) in $KVX_WINEPREFIX when set (the tests set it to a folder of their build), else
// in $XDG_CACHE_HOME/kvx/wine-prefix (~/.cache/kvx/wine-prefix). A command's first bridge
// starts the prefix's wineserver, kept 10 s past its last program (wineserver -p10), so
// that the bridges of one command (validate's children, each with its own) share one
// server and wine's start-up is paid once: its system services are started then, with no
// output of kvxhost's for them to hold open. A command whose prefix has a server already
// uses it.
#pragma once

#include <string>
#include <vector>

namespace kvxbridge {

struct WineSetup {
    std::string loader;  // wine64
    std::string server;  // wineserver
    std::string prefix;
    std::vector<std::string> environment;  // kvxhost's, with wine's variables set
};

// Once per process (later calls answer the same). Throws std::runtime_error: no wine (naming
// the Debian package to install), or a prefix that cannot be made (with wine's own words).
const WineSetup& readyWine();

// Before each bridge starts: the prefix's server, started (with its services) when none runs.
void startWineServer(const WineSetup& wine);

// Where the prefix is, made or not.
std::string winePrefix();

}  // namespace kvxbridge
