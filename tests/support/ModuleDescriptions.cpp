#include "ModuleDescriptions.h"

#include <algorithm>
#include <filesystem>

namespace kvx_test {

bool DescribedModule::hasKind(int32_t kind) const { return std::find(kinds.begin(), kinds.end(), kind) != kinds.end(); }

std::vector<int32_t> DescribedModule::processorPinsOf(gmpi::PinDatatype datatype) const {
    std::vector<int32_t> found;
    for (const auto& p : processorPins)
        if (p.datatype == datatype) found.push_back(p.index);
    return found;
}

std::vector<DescribedModule> describedModules() {
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(KVX_DIR))
        if (entry.path().extension() == ".json") files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    std::vector<DescribedModule> modules;
    for (const auto& file : files) {
        for (auto& m : kvxhost::readDescription(file.string())) {
            DescribedModule d;
            static_cast<kvxhost::ModuleDescription&>(d) = std::move(m);
            d.library = file.stem().string();
            modules.push_back(std::move(d));
        }
    }
    return modules;
}

}  // namespace kvx_test
