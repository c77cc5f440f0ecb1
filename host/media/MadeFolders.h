// MadeFolders: the folders a command makes for its outputs, taken away again unless the
// command keeps them, so that a refused, failed or interrupted command leaves no folder it
// made behind. Only folders this object made are removed, and only when empty: a folder
// that was there before, or that holds anything by then, stays.
#pragma once

#include <string>
#include <vector>

#include "ProcessGuard.h"

namespace kvxhost::media {

class MadeFolders {
public:
    MadeFolders() = default;
    ~MadeFolders();  // removes the folders made, the deepest first, unless kept
    MadeFolders(const MadeFolders&) = delete;
    MadeFolders& operator=(const MadeFolders&) = delete;

    // Makes the folder and those on its way that are missing. Throws std::runtime_error
    // naming the folder when one cannot be made or a file is in its place.
    void make(const std::string& folder);
    // The command has put its outputs in place: the folders stay.
    void keep();

private:
    std::vector<std::string> made_;
    std::vector<guard::Guarded> guarded_;  // an interrupt removes them too
};

}  // namespace kvxhost::media
