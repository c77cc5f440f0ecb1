#include "SessionRecorder.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>
#include <stdexcept>

#include "JsonText.h"
#include "TimelineJson.h"

namespace kvxhost::live {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

namespace {

// A recording starts with this, which is how --record knows one it may replace.
const std::string recordingStart = "{\n  \"recordedFrom\": ";
const char* const inputsMark = "kvxhost live: a recording's inputs";
// run reads a patch of at most this many bytes.
constexpr uint64_t largestRecording = 64 * 1024 * 1024;
constexpr int tailNumberWidth = 20;

std::string absoluteIn(const std::string& folder, const std::string& path) {
    const fs::path p(path);
    return (p.is_absolute() ? p : fs::absolute(fs::path(folder) / p)).lexically_normal().string();
}

bool writeAt(int descriptor, const std::string& bytes, uint64_t at) {
    for (size_t done = 0; done < bytes.size();) {
        const ssize_t n = ::pwrite(descriptor, bytes.data() + done, bytes.size() - done, static_cast<off_t>(at + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

bool SessionRecorder::isRecording(RegularFile& file) {
    std::string start(recordingStart.size(), '\0');
    const ssize_t got = ::pread(file.descriptor(), start.data(), start.size(), 0);
    return got == static_cast<ssize_t>(start.size()) && start == recordingStart;
}

bool SessionRecorder::isRecordingInputs(RegularFile& file) { return media::hasWavMark(file, inputsMark); }

std::string SessionRecorder::inputsFileOf(const std::string& recordFile) {
    const std::string suffix = ".json";
    const bool json = recordFile.size() > suffix.size() &&
                      recordFile.compare(recordFile.size() - suffix.size(), suffix.size(), suffix) == 0;
    return (json ? recordFile.substr(0, recordFile.size() - suffix.size()) : recordFile) + "-inputs.wav";
}

SessionRecorder::SessionRecorder(const engine::Patch& patch, bool keepTimeline)
    : patch_(patch), keepTimeline_(keepTimeline) {
    const std::vector<uint8_t> bytes = readRegularFile(patch.file, "the patch", largestRecording);
    original_ = parseOrderedJson(std::string(bytes.begin(), bytes.end()), patch.file,
                                 {largestRecording, jsonMaxDepth, "patch"});
}

SessionRecorder::~SessionRecorder() = default;

// Below the recording's folder: relative to it, so that the two can move together.
std::string SessionRecorder::recordedPath(const std::string& path) const {
    const fs::path absolute = fs::path(absoluteIn(".", path));
    const fs::path relative = absolute.lexically_relative(folder_);
    if (!relative.empty() && *relative.begin() != ".." && relative.is_relative()) return relative.string();
    return absolute.string();
}

// The recording's keys but its timeline and length. kept: by outside input, whether it is
// read from the inputs' file (else it streams silence, as the session fed it).
ordered_json SessionRecorder::head(const std::vector<bool>& kept) const {
    ordered_json doc;
    doc["recordedFrom"] = recordedPath(patch_.file);
    for (const auto& [key, value] : original_.items())
        if (key != "recordedFrom" && key != "timeline" && key != "duration" && key != "durationSamples")
            doc[key] = value;
    doc["sampleRate"] = sampleRate_;
    doc["blockSize"] = period_;

    // Every library where it was found, so that none is looked for again elsewhere (the
    // command line's folders still come first), and a library named by its path too.
    ordered_json folders = ordered_json::array();
    std::set<std::string> seen;
    for (const auto& instance : patch_.instances) {
        const std::string folder = recordedPath(fs::path(absoluteIn(".", instance.libraryPath)).parent_path().string());
        if (seen.insert(folder).second) folders.push_back(folder);
    }
    doc["libraryPath"] = folders;
    if (doc.contains("modules") && doc["modules"].is_object())
        for (auto& [name, module] : doc["modules"].items()) {
            (void)name;
            if (!module.is_object() || !module.contains("library") || !module["library"].is_string()) continue;
            const std::string library = module["library"].get<std::string>();
            const bool isPath = library.find('/') != std::string::npos ||
                                (library.size() > 4 && library.compare(library.size() - 4, 4, ".kvx") == 0);
            if (isPath) module["library"] = recordedPath(absoluteIn(patch_.folder, library));
        }
    if (doc.contains("panel") && doc["panel"].is_object() && doc["panel"].contains("skins")) {
        ordered_json& skins = doc["panel"]["skins"];
        if (skins.is_string()) skins = recordedPath(absoluteIn(patch_.folder, skins.get<std::string>()));
        if (skins.is_array())
            for (auto& skin : skins)
                if (skin.is_string()) skin = recordedPath(absoluteIn(patch_.folder, skin.get<std::string>()));
    }
    if (doc.contains("inputs") && doc["inputs"].is_object())
        for (auto& [pin, input] : doc["inputs"].items()) {
            (void)pin;
            for (const char* key : {"file", "midiFile"})
                if (input.is_object() && input.contains(key) && input[key].is_string())
                    input[key] = recordedPath(absoluteIn(patch_.folder, input[key].get<std::string>()));
        }
    // The parameters as the session started them (--set included).
    if (doc.contains("parameters") && doc["parameters"].is_object())
        for (const auto& parameter : patch_.parameters)
            if (doc["parameters"].contains(parameter.name) && doc["parameters"][parameter.name].is_object())
                doc["parameters"][parameter.name]["default"] = engine::valueJson(parameter.type, parameter.value);
    if (!patch_.logFile.empty()) doc["outputs"]["log"] = patch_.logFile;
    // What the driver brought to the inputs nothing in the patch feeds; an input that never
    // brought anything streams silence, as the session fed it.
    const std::string inputsName = recordedPath(inputsFileOf(path_));
    int channel = 0;
    for (size_t i = 0; i < inputPins_.size(); ++i) {
        ordered_json& input = doc["inputs"][engine::patchPinName(patch_, inputPins_[i])];
        if (kept[i])
            input = {{"file", inputsName}, {"channel", ++channel}};
        else
            input = {{"noise", 0}};
    }
    return doc;
}

// The end of the file after its entries: closes the timeline and gives the length, in a
// width that stays the same, so that a later flush writes over it whole.
std::string SessionRecorder::tail(int64_t length) const {
    std::string number = std::to_string(length);
    number.resize(tailNumberWidth, ' ');
    return "\n  ],\n  \"durationSamples\": " + number + "\n}\n";
}

void SessionRecorder::start(const std::string& path, int32_t sampleRate, int32_t period,
                            const std::vector<engine::Endpoint>& inputs) {
    path_ = path;
    folder_ = fs::path(absoluteIn(".", path)).parent_path().lexically_normal().string();
    sampleRate_ = sampleRate;
    period_ = period;
    inputPins_ = inputs;
    cameIn_.assign(inputs.size(), false);
    if (!inputs.empty())
        inputs_ = std::make_unique<media::WavWriter>(inputsFileOf(path), static_cast<int32_t>(inputs.size()),
                                                     sampleRate, inputsMark);
    file_ = std::make_unique<media::OutputFile>(path);
    std::string text = head(std::vector<bool>(inputs.size(), true)).dump(2);
    // The head's closing brace gives way to the timeline.
    text.erase(text.rfind('}'));
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    text += ",\n  \"timeline\": [";
    timelineAt_ = text.size();
    if (keepTimeline_ && original_.contains("timeline") && original_["timeline"].is_array()) {
        // The patch's own entries go in as the session reaches them, before the user's at one
        // sample: run refuses an entry past the end, and a session may end before any.
        const ordered_json& timeline = original_["timeline"];
        std::vector<int64_t> sampleOf(timeline.size(), -1);
        for (const auto& entry : patch_.timeline)
            if (entry.order < sampleOf.size()) sampleOf[entry.order] = entry.sample;
        for (const auto& step : patch_.guiSteps)
            if (step.order < sampleOf.size()) sampleOf[step.order] = step.sample;
        for (size_t i = 0; i < timeline.size(); ++i)
            if (sampleOf[i] >= 0) pending_.push_back({sampleOf[i], -1, order_++, timeline[i].dump()});
    }
    entriesEnd_ = text.size();
    if (!writeAt(file_->descriptor(), text, 0))
        throw std::runtime_error(path + ": cannot write the session's recording: " + std::strerror(errno));
}

void SessionRecorder::add(int64_t sample, int32_t rank, const ordered_json& entry) {
    if (!failure_.empty() || file_ == nullptr) return;
    pending_.push_back({sample, rank, order_++, entry.dump()});
}

void SessionRecorder::step(int64_t sample, const engine::GuiStep& step) {
    add(sample, 1, engine::timelineStep(patch_, sample, step));
}

void SessionRecorder::value(int64_t sample, const engine::Endpoint& pin, const std::vector<uint8_t>& bytes) {
    add(sample, 1, engine::timelineValue(patch_, sample, pin, bytes));
}

void SessionRecorder::midi(int64_t sample, const std::vector<engine::Endpoint>& pins, const uint8_t* bytes,
                           int32_t size, bool fromDriver) {
    const std::vector<uint8_t> message(bytes, bytes + std::max(size, 0));
    for (const auto& pin : pins) add(sample, fromDriver ? 0 : 1, engine::timelineValue(patch_, sample, pin, message));
}

void SessionRecorder::inputFrames(const float* frames, int32_t count, int64_t start) noexcept {
    if (!inputs_ || !failure_.empty()) return;
    const size_t channels = inputPins_.size();
    try {
        if (start > inputsWritten_) {
            const int64_t gap = start - inputsWritten_;
            lostInputFrames_ += gap;
            const std::vector<float> silence(static_cast<size_t>(std::min<int64_t>(gap, 65536)) * channels, 0.0f);
            for (int64_t left = gap; left > 0;) {
                const int64_t n = std::min<int64_t>(left, 65536);
                inputs_->write(silence.data(), n);
                left -= n;
            }
            inputsWritten_ = start;
        }
        const int64_t skip = std::max<int64_t>(0, inputsWritten_ - start);  // never written twice
        if (skip >= count) return;
        const float* from = frames + static_cast<size_t>(skip) * channels;
        const int64_t n = count - skip;
        for (size_t c = 0; c < channels; ++c)
            for (int64_t s = 0; s < n && !cameIn_[c]; ++s) {
                uint32_t bits;
                std::memcpy(&bits, from + static_cast<size_t>(s) * channels + c, 4);
                cameIn_[c] = bits != 0;
            }
        inputs_->write(from, n);
        inputsWritten_ += n;
    } catch (const std::exception& e) {
        stop(e.what());
    }
}

void SessionRecorder::stop(const std::string& why) noexcept {
    if (failure_.empty()) failure_ = why.empty() ? path_ + ": the recording could not be written" : why;
    pending_.clear();
}

void SessionRecorder::flushBefore(int64_t sample) noexcept {
    if (file_ == nullptr || !failure_.empty()) return;
    int64_t length = sample;
    if (inputs_) {
        try {
            inputs_->flush();
        } catch (const std::exception& e) {
            stop(e.what());
            return;
        }
        length = std::min(length, inputs_->whole());
    }
    if (length <= recorded_) return;
    std::stable_sort(pending_.begin(), pending_.end(), [](const Pending& a, const Pending& b) {
        return a.sample < b.sample ||
               (a.sample == b.sample && (a.rank < b.rank || (a.rank == b.rank && a.order < b.order)));
    });
    std::string chunk;
    size_t taken = 0;
    bool any = anyEntry_;
    for (; taken < pending_.size() && pending_[taken].sample < length; ++taken) {
        chunk += (any ? ",\n    " : "\n    ") + pending_[taken].text;
        any = true;
    }
    const std::string end = tail(length);
    if (entriesEnd_ + chunk.size() + end.size() > largestRecording) {
        stop(path_ + ": the recording stops here: it would be larger than the " +
             std::to_string(largestRecording >> 20) + " MiB a patch may hold");
        return;
    }
    if (!writeAt(file_->descriptor(), chunk + end, entriesEnd_)) {
        const std::string why = path_ + ": cannot write the session's recording: " + std::strerror(errno);
        // Back to the last whole recording: its end written where it was, over what may
        // have been written past it (that needs no more room than it had).
        if (recorded_ > 0 && writeAt(file_->descriptor(), tail(recorded_), entriesEnd_))
            (void)::ftruncate(file_->descriptor(), static_cast<off_t>(entriesEnd_ + tail(recorded_).size()));
        stop(why);
        return;
    }
    entriesEnd_ += chunk.size();
    anyEntry_ = any;
    entries_ += taken;
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(taken));
    recorded_ = length;
    if (!kept_) {
        // Whole from here on: should the session end badly, it is put in place as it is.
        kept_ = true;
        file_->keepOnExit("the session's recording so far is in " + path_ + " (kvxhost run replays it)");
        if (inputs_) inputs_->file().keepOnExit("its inputs are in " + inputs_->path());
    }
}

std::vector<media::OutputFile*> SessionRecorder::finish(int64_t length, const engine::PatchOptions& check) {
    if (file_ == nullptr) throw std::logic_error("the recording was never started, or is finished");
    if (failure_.empty()) {
        // Frames that never reached the user-interface side at the end are silence, counted.
        if (inputs_ && inputsWritten_ < length) {
            const std::vector<float> none;
            inputFrames(none.data(), 0, length);
        }
        flushBefore(length);
    }
    const int64_t recorded = recorded_;
    if (recorded < 1)
        throw std::runtime_error(path_ +
                                 ": no recording: " + (failure_.empty() ? "the session played nothing" : failure_));

    // Only the outside inputs that ever brought something are kept; the rest stream silence.
    std::vector<bool> kept = cameIn_;
    const bool slim = std::find(kept.begin(), kept.end(), false) != kept.end();
    std::vector<media::OutputFile*> files;
    std::string inputsTemporary;
    if (inputs_) {
        if (!slim) {
            files.push_back(&inputs_->keep(recorded));
            inputsTemporary = inputs_->temporaryPath();
        } else if (std::find(kept.begin(), kept.end(), true) != kept.end()) {
            media::OutputFile& spool = inputs_->keep(recorded);
            media::AudioReader reader(spool.temporaryPath());
            const auto channels = static_cast<size_t>(reader.channels());
            size_t keptChannels = 0;
            for (bool k : kept) keptChannels += k ? 1 : 0;
            finalInputs_ = std::make_unique<media::WavWriter>(inputs_->path(), static_cast<int32_t>(keptChannels),
                                                              sampleRate_, inputsMark);
            std::vector<float> all(4096 * channels), some(4096 * keptChannels);
            for (int64_t got; (got = reader.read(all.data(), 4096)) > 0;) {
                for (int64_t f = 0; f < got; ++f)
                    for (size_t c = 0, k = 0; c < channels; ++c)
                        if (kept[c])
                            some[static_cast<size_t>(f) * keptChannels + k++] =
                                all[static_cast<size_t>(f) * channels + c];
                finalInputs_->write(some.data(), got);
            }
            files.push_back(&finalInputs_->finish());
            inputsTemporary = finalInputs_->temporaryPath();
        }
    }

    // The recording once more, its head with the inputs kept; the timeline as written.
    std::string timeline(entriesEnd_ - timelineAt_, '\0');
    if (!timeline.empty() && ::pread(file_->descriptor(), timeline.data(), timeline.size(),
                                     static_cast<off_t>(timelineAt_)) != static_cast<ssize_t>(timeline.size()))
        throw std::runtime_error(path_ + ": cannot read the recording back: " + std::strerror(errno));
    const auto write = [&](const std::string& inputsFile) {
        auto out = std::make_unique<media::OutputFile>(path_);
        ordered_json doc = head(kept);
        if (!inputsFile.empty())
            for (size_t i = 0; i < inputPins_.size(); ++i)
                if (kept[i]) doc["inputs"][engine::patchPinName(patch_, inputPins_[i])]["file"] = inputsFile;
        std::string text = doc.dump(2);
        text.erase(text.rfind('}'));
        while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
        text += ",\n  \"timeline\": [" + timeline + tail(recorded);
        if (!writeAt(out->descriptor(), text, 0))
            throw std::runtime_error(path_ + ": cannot write the session's recording: " + std::strerror(errno));
        return out;
    };
    {
        // Read back as run reads it, its inputs from where they are now: what run would refuse
        // is not put in place.
        const auto probe = write(inputsTemporary.empty() ? "" : absoluteIn(".", inputsTemporary));
        engine::PatchOptions options;
        options.libraryFolders = check.libraryFolders;
        options.fallbackFolders = check.fallbackFolders;
        try {
            engine::loadPatch(probe->temporaryPath(), options);
        } catch (const std::exception& e) {
            throw std::runtime_error(path_ + ": the recording would not replay, so it is not written: " + e.what());
        }
    }
    final_.push_back(write(""));
    final_.back()->finish();
    files.insert(files.begin(), final_.back().get());
    // The files written as the session went are no recording of their own any more: should
    // the process end now, they must not go over the ones just written.
    if (slim) inputs_.reset();
    file_.reset();
    kept_ = false;
    return files;
}

std::string SessionRecorder::keepAsIs() noexcept {
    try {
        if (file_ == nullptr || !kept_) return "";
        if (inputs_) inputs_->keep(recorded_).commit();
        file_->finish();
        file_->commit();
        return "the session's recording so far is in " + path_ + " (" + std::to_string(recorded_) + " samples)";
    } catch (const std::exception& e) {
        return std::string("the session's recording could not be kept: ") + e.what();
    }
}

}  // namespace kvxhost::live
