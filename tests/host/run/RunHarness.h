// Runs kvxhost on a patch written into a scratch folder and reads back what it wrote.
#pragma once

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "AudioFile.h"
#include "Subprocess.h"

namespace kvx_test {

struct Render {
    Finished run;
    std::string folder;

    kvxhost::media::AudioData audio(const std::string& file) const {
        return kvxhost::media::readAudioFile(folder + "/" + file);
    }
    // Every line of a JSON-lines log.
    std::vector<nlohmann::json> log(const std::string& file) const {
        std::vector<nlohmann::json> lines;
        std::istringstream in(readFile(folder + "/" + file));
        for (std::string line; std::getline(in, line);) lines.push_back(nlohmann::json::parse(line));
        return lines;
    }
};

inline Render renderIn(const ScratchFolder& scratch, const std::string& patchFile,
                       std::vector<std::string> extra = {}) {
    std::vector<std::string> argv{KVXHOST, "run", patchFile, "-o", scratch.file("out"), "--quiet"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return {runProgram(argv), scratch.file("out")};
}

// Log lines of one event kind for one pin, as "sample=value" texts, easy to compare.
inline std::vector<std::string> traceOf(const std::vector<nlohmann::json>& log, const std::string& event,
                                        const std::string& pin) {
    std::vector<std::string> trace;
    for (const auto& line : log) {
        if (line.value("event", "") != event || line.value("pin", "") != pin) continue;
        const auto& v = line.contains("value") ? line["value"] : line["bytes"];
        trace.push_back(std::to_string(line["sample"].get<long long>()) + "=" + v.dump());
    }
    return trace;
}

}  // namespace kvx_test
