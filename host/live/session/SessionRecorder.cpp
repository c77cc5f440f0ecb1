#include "SessionRecorder.h"

#include <filesystem>
#include <fstream>
#include <set>
#include <stdexcept>

#include "JsonText.h"
#include "RegularFile.h"
#include "TimelineJson.h"

namespace kvxhost::live {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

namespace {

std::string absoluteIn(const std::string& folder, const std::string& path) {
    const fs::path p(path);
    return (p.is_absolute() ? p : fs::absolute(fs::path(folder) / p)).lexically_normal().string();
}

}  // namespace

SessionRecorder::SessionRecorder(const engine::Patch& patch, bool keepTimeline)
    : patch_(patch), keepTimeline_(keepTimeline) {
    const std::vector<uint8_t> bytes = readRegularFile(patch.file, "the patch", 64 * 1024 * 1024);
    original_ = parseOrderedJson(std::string(bytes.begin(), bytes.end()), patch.file,
                                 {64 * 1024 * 1024, jsonMaxDepth, "patch"});
}

void SessionRecorder::step(int64_t sample, const engine::GuiStep& step) {
    timeline_.push_back({sample, engine::timelineStep(patch_, sample, step)});
}

void SessionRecorder::value(int64_t sample, const engine::Endpoint& pin, const std::vector<uint8_t>& bytes) {
    timeline_.push_back({sample, engine::timelineValue(patch_, sample, pin, bytes)});
}

void SessionRecorder::midi(int64_t sample, const std::vector<engine::Endpoint>& pins, const uint8_t* bytes,
                           int32_t size) {
    const std::vector<uint8_t> message(bytes, bytes + std::max(size, 0));
    for (const auto& pin : pins) value(sample, pin, message);
}

ordered_json SessionRecorder::patch(int64_t length, int32_t sampleRate, int32_t period) const {
    ordered_json doc = original_;
    doc["sampleRate"] = sampleRate;
    doc["blockSize"] = period;
    doc.erase("duration");
    doc["durationSamples"] = length;

    // Every library where it was found, so that none is looked for again elsewhere.
    ordered_json folders = ordered_json::array();
    std::set<std::string> seen;
    for (const auto& instance : patch_.instances) {
        const std::string folder = absoluteIn(".", fs::path(instance.libraryPath).parent_path().string());
        if (seen.insert(folder).second) folders.push_back(folder);
    }
    doc["libraryPath"] = folders;
    if (doc.contains("panel") && doc["panel"].is_object() && doc["panel"].contains("skins")) {
        ordered_json& skins = doc["panel"]["skins"];
        if (skins.is_string()) skins = absoluteIn(patch_.folder, skins.get<std::string>());
        if (skins.is_array())
            for (auto& skin : skins)
                if (skin.is_string()) skin = absoluteIn(patch_.folder, skin.get<std::string>());
    }
    if (doc.contains("inputs") && doc["inputs"].is_object())
        for (auto& [pin, input] : doc["inputs"].items())
            for (const char* key : {"file", "midiFile"})
                if (input.is_object() && input.contains(key) && input[key].is_string())
                    input[key] = absoluteIn(patch_.folder, input[key].get<std::string>());
    // The parameters as the session started them (--set included).
    if (doc.contains("parameters") && doc["parameters"].is_object())
        for (const auto& parameter : patch_.parameters)
            if (doc["parameters"].contains(parameter.name) && doc["parameters"][parameter.name].is_object())
                doc["parameters"][parameter.name]["default"] = engine::valueJson(parameter.type, parameter.value);
    if (!patch_.logFile.empty()) doc["outputs"]["log"] = patch_.logFile;
    // What the driver brought to the inputs nothing in the patch feeds.
    for (size_t i = 0; i < inputPins_.size(); ++i)
        doc["inputs"][engine::patchPinName(patch_, inputPins_[i])] = {{"file", inputsPath_}, {"channel", i + 1}};

    ordered_json timeline = keepTimeline_ && doc.contains("timeline") ? doc["timeline"] : ordered_json::array();
    for (const Entry& entry : timeline_)
        if (entry.sample < length) timeline.push_back(entry.json);
    doc["timeline"] = timeline;
    return doc;
}

void SessionRecorder::keepInputs(const std::string& wavPath, const std::vector<engine::Endpoint>& pins,
                                 int32_t sampleRate) {
    inputs_ = std::make_unique<media::WavWriter>(wavPath, static_cast<int32_t>(pins.size()), sampleRate);
    inputsPath_ = absoluteIn(".", wavPath);
    inputPins_ = pins;
}

void SessionRecorder::inputFrames(const float* frames, int32_t count, int64_t start) {
    if (!inputs_) return;
    if (start > inputsWritten_) {
        const std::vector<float> silence(static_cast<size_t>(start - inputsWritten_) * inputPins_.size(), 0.0f);
        inputs_->write(silence.data(), start - inputsWritten_);
    }
    inputs_->write(frames, count);
    inputsWritten_ = start + count;
}

std::vector<media::OutputFile*> SessionRecorder::write(const std::string& path, int64_t length, int32_t sampleRate,
                                                       int32_t period) {
    std::vector<media::OutputFile*> files;
    file_ = std::make_unique<media::OutputFile>(path);
    std::ofstream out(file_->temporaryPath(), std::ios::binary | std::ios::trunc);
    out << patch(length, sampleRate, period).dump(2) << "\n";
    out.close();
    if (!out) throw std::runtime_error(path + ": cannot write the session's recording");
    files.push_back(file_.get());
    if (inputs_) {
        if (length > inputsWritten_) {
            const std::vector<float> silence(static_cast<size_t>(length - inputsWritten_) * inputPins_.size(), 0.0f);
            inputs_->write(silence.data(), length - inputsWritten_);
            inputsWritten_ = length;
        }
        files.push_back(&inputs_->finish());
    }
    return files;
}

}  // namespace kvxhost::live
