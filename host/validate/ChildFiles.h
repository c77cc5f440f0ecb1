// What a command that runs checks in child processes (validate, fuzz) shares beside the
// child processes themselves (ChildProcess): the tab-separated lines of the children's
// result files, and command lines printed for the user to run again.
#pragma once

#include <string>
#include <vector>

namespace kvxhost::validate {

// One line of a result file, its fields unescaped.
std::vector<std::string> splitTabs(const std::string& line);

// A word as a POSIX shell reads it back: as it is when nothing in it is special, else quoted.
std::string shellQuote(const std::string& text);

}  // namespace kvxhost::validate
