#include "ModuleDescriptions.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

namespace kvx_test {
namespace {

std::vector<DescribedPin> readPins(const nlohmann::json& side) {
    std::vector<DescribedPin> pins;
    for (const auto& p : side.value("pins", nlohmann::json::array()))
        pins.push_back({p.at("index").get<int32_t>(), p.value("name", ""), p.at("direction").get<std::string>() == "out",
                        p.at("datatype").get<std::string>()});
    return pins;
}

std::u16string widen(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

}  // namespace

bool DescribedModule::hasKind(int32_t kind) const { return std::find(kinds.begin(), kinds.end(), kind) != kinds.end(); }

std::vector<int32_t> DescribedModule::processorPinsOf(const std::string& datatype) const {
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
        std::ifstream in(file);
        const auto doc = nlohmann::json::parse(in);
        for (const auto& m : doc.at("modules")) {
            DescribedModule d;
            d.library = file.stem().string();
            d.id = m.at("id").get<std::string>();
            d.id16 = widen(d.id);  // module IDs are ASCII
            d.kinds = m.at("kinds").get<std::vector<int32_t>>();
            if (m.contains("processor")) d.processorPins = readPins(m["processor"]);
            if (m.contains("gui")) d.guiPins = readPins(m["gui"]);
            modules.push_back(std::move(d));
        }
    }
    return modules;
}

}  // namespace kvx_test
