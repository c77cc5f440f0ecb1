// SessionRecorder: a live session written as a patch that `kvxhost run` replays. It is the
// patch the session played, at the driver's rate and period and the length played, with a
// timeline of what the user did, each at the sample of the block where it reached the
// processors: the panel's steps (pointer, wheel, hover, menus, snapshots), the values set in
// the generic view, the notes of the typing keys and the MIDI the driver brought; and the
// audio the driver brought to the patch's outside inputs, in a WAV file beside it.
//
// Nothing of it waits in memory longer than the user's steps are stamped ahead: the
// recording is written as the session goes, under a temporary name beside its place, and
// is a whole recording of what was written at every moment (each flush rewrites only its
// end). Should the session end badly (a crash, a library that ends the process, a GUI
// that hangs), the process guard puts it in place as it is. At a good end the recording is
// written again, keeping only the outside inputs that ever brought something, and read
// back as `run` reads it before it is put in place: a recording `run` would refuse is not
// written. A file that cannot be written stops the recording, never the session.
//
// Paths inside it (libraries, skins, input files, its inputs' WAV) are relative to the
// recording where they lie below its folder, absolute elsewhere: a recording kept in a
// repository beside what it uses replays from any checkout. [user-interface thread]
#pragma once

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "AudioFile.h"
#include "OutputFile.h"
#include "Patch.h"
#include "RegularFile.h"

namespace kvxhost::live {

class SessionRecorder {
public:
    // What --record may replace: an earlier recording (its first key is "recordedFrom"),
    // and an earlier recording's inputs (their INFO chunk says so).
    static bool isRecording(RegularFile& file);
    static bool isRecordingInputs(RegularFile& file);
    // session.json: session-inputs.wav beside it.
    static std::string inputsFileOf(const std::string& recordFile);

    // Reads the patch's file now, as it was played. keepTimeline: the session played the
    // patch's own timeline too (it stays in the recording). Throws std::runtime_error naming
    // the file.
    SessionRecorder(const engine::Patch& patch, bool keepTimeline);
    ~SessionRecorder();
    SessionRecorder(const SessionRecorder&) = delete;
    SessionRecorder& operator=(const SessionRecorder&) = delete;

    // Starts the recording at `path`, with the audio of `inputs` (the patch's outside
    // inputs, in the order of their channels) beside it when there are any. Throws
    // std::runtime_error naming the file.
    void start(const std::string& path, int32_t sampleRate, int32_t period,
               const std::vector<engine::Endpoint>& inputs);

    // What the user did, stamped with the block where it reaches the processors.
    void step(int64_t sample, const engine::GuiStep& step);
    void value(int64_t sample, const engine::Endpoint& pin, const std::vector<uint8_t>& bytes);
    // MIDI played into the session: to each of the pins, as the session sent it. The
    // driver's MIDI comes before the user's at one sample, as it reaches the processors.
    void midi(int64_t sample, const std::vector<engine::Endpoint>& pins, const uint8_t* bytes, int32_t size,
              bool fromDriver = false);
    // Frames of every outside input, interleaved, the first being frame `start`; frames
    // skipped before it (the user-interface side fell behind) are silence, and counted.
    void inputFrames(const float* frames, int32_t count, int64_t start) noexcept;
    // Everything for samples before `sample` has been recorded: it is written out, and the
    // file is a recording of that many samples.
    void flushBefore(int64_t sample) noexcept;

    size_t size() const { return entries_; }
    int64_t lostInputFrames() const { return lostInputFrames_; }
    // Why the recording stopped before the session did ("" while it goes on), and where.
    const std::string& failure() const { return failure_; }
    int64_t stoppedAt() const { return failure_.empty() ? -1 : recorded_; }

    // The recording of a session that played `length` samples (or of as much as was
    // recorded before it stopped), written whole and read back as `run` reads it with
    // `check`'s library folders; not yet in place (OutputFile::commitTogether, with the
    // session's other outputs). Throws std::runtime_error naming the file and why.
    std::vector<media::OutputFile*> finish(int64_t length, const engine::PatchOptions& check);
    // After a session that ended badly: the recording as far as it was written, put in
    // place as it is. Answers what happened, for the user; never throws.
    std::string keepAsIs() noexcept;

private:
    struct Pending {
        int64_t sample;
        // At one sample: the patch's own timeline (-1), the driver's MIDI (0), the user's (1).
        int32_t rank;
        uint64_t order;
        std::string text;
    };
    void add(int64_t sample, int32_t rank, const nlohmann::ordered_json& entry);
    nlohmann::ordered_json head(const std::vector<bool>& kept) const;
    std::string recordedPath(const std::string& path) const;
    std::string tail(int64_t length) const;
    void stop(const std::string& why) noexcept;

    const engine::Patch& patch_;
    bool keepTimeline_;
    nlohmann::ordered_json original_;
    std::string path_, folder_;
    int32_t sampleRate_ = 0, period_ = 0;
    std::vector<engine::Endpoint> inputPins_;

    std::unique_ptr<media::OutputFile> file_;  // the recording as it goes
    uint64_t timelineAt_ = 0;                  // where its timeline's entries start
    uint64_t entriesEnd_ = 0;                  // and end; its tail follows
    bool anyEntry_ = false;
    bool kept_ = false;  // in the process guard's care, to be put in place on a bad end
    std::vector<Pending> pending_;
    uint64_t order_ = 0;
    size_t entries_ = 0;
    int64_t recorded_ = 0;  // the length the file says

    std::unique_ptr<media::WavWriter> inputs_;
    int64_t inputsWritten_ = 0;
    std::vector<bool> cameIn_;  // by channel: a sample other than +0 came in
    int64_t lostInputFrames_ = 0;
    std::string failure_;

    std::vector<std::unique_ptr<media::OutputFile>> final_;
    std::unique_ptr<media::WavWriter> finalInputs_;
};

}  // namespace kvxhost::live
