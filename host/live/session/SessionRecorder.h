// SessionRecorder: a live session written as a patch that `kvxhost run` replays. It is the
// patch the session played, at the driver's rate and period and the length played, with a
// timeline of what the user did, each at the sample of the block where it reached the
// processors: the panel's steps (pointer, wheel, hover, menus, snapshots), the values set in
// the generic view, the notes of the typing keys and the MIDI the driver brought.
//
// Paths inside the patch (libraries, skins, input files) are made absolute, so that the
// recording replays from wherever it is written. [user-interface thread]
#pragma once

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "AudioFile.h"
#include "OutputFile.h"
#include "Patch.h"

namespace kvxhost::live {

class SessionRecorder {
public:
    // Reads the patch's file now, as it was played. keepTimeline: the session played the
    // patch's own timeline too (it stays in the recording). Throws std::runtime_error naming
    // the file.
    SessionRecorder(const engine::Patch& patch, bool keepTimeline);

    void step(int64_t sample, const engine::GuiStep& step);
    void value(int64_t sample, const engine::Endpoint& pin, const std::vector<uint8_t>& bytes);
    // MIDI played into the session: to each of the pins, as the session sent it.
    void midi(int64_t sample, const std::vector<engine::Endpoint>& pins, const uint8_t* bytes, int32_t size);

    size_t size() const { return timeline_.size(); }
    // The recording of a session that played `length` samples at this rate and period; what
    // was stamped for later than it never reached the processors and is left out.
    nlohmann::ordered_json patch(int64_t length, int32_t sampleRate, int32_t period) const;
    // The audio the driver brings to the patch's outside inputs, kept in `wavPath` (a float
    // WAV, a channel an input, in `pins` order) that the recording feeds back to them. Throws
    // std::runtime_error naming the file.
    void keepInputs(const std::string& wavPath, const std::vector<engine::Endpoint>& pins, int32_t sampleRate);
    // Frames of every kept input, interleaved, the first being frame `start`; what was
    // skipped before it is silence.
    void inputFrames(const float* frames, int32_t count, int64_t start);

    // Writes the recording for `path`, and the kept inputs, whole, not yet in place
    // (OutputFile::commitTogether, with the session's other outputs); the files stay the
    // recorder's. Throws std::runtime_error naming the file.
    std::vector<media::OutputFile*> write(const std::string& path, int64_t length, int32_t sampleRate, int32_t period);

private:
    struct Entry {
        int64_t sample;
        nlohmann::ordered_json json;
    };
    const engine::Patch& patch_;
    bool keepTimeline_;
    nlohmann::ordered_json original_;
    std::vector<Entry> timeline_;  // in the order it happened, samples never decreasing
    std::unique_ptr<media::WavWriter> inputs_;
    std::string inputsPath_;
    std::vector<engine::Endpoint> inputPins_;
    int64_t inputsWritten_ = 0;
    std::unique_ptr<media::OutputFile> file_;
};

}  // namespace kvxhost::live
