// PatchOutputs: the files a patch's "outputs" name (event log, tracks, audio files,
// snapshots), written as a run plays it. Every one is checked before anything is made (never
// a file the run reads, never outside the folder), opened before the first block so that a
// bad path fails before any work, and put in place together by commit(), or not at all.
// `run` writes them from the engine's buffers; a live host that captures its session writes
// the same files from what its audio thread hands over, so that the two compare file by file.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "AudioFile.h"
#include "Destinations.h"
#include "EventLog.h"
#include "MadeFolders.h"
#include "Patch.h"

namespace kvxhost::engine {

class Engine;

// Every output file the patch names, snapshots included, as named inside the folder.
std::vector<std::string> outputFiles(const Patch& patch);

// Refuses (throws std::runtime_error naming the file and why) an output over anything
// `destinations` knows the command reads (readsOfPatch: the patch, its libraries and their
// descriptions, its input files, the files of its skin folders), over a library or a
// description, over anything but a regular file, outside the folder, or two outputs that
// clash, with each other or with what `destinations` was given to write before.
void checkOutputs(media::Destinations& destinations, const Patch& patch, const std::string& folder);

class PatchOutputs {
public:
    // Makes the folders the outputs need (through `folders`, gone again unless kept) and
    // opens every file. Throws std::runtime_error naming the file.
    PatchOutputs(const Patch& patch, const std::string& folder, media::MadeFolders& folders);

    EventLog& log() { return *log_; }
    const EventLog& log() const { return *log_; }

    // Appends the block the engine has just run to each audio output.
    void writeBlock(const Engine& engine);
    // Appends `count` frames of every audio output's channels, interleaved across all of
    // them in the patch's order (a live host's capture), the first being frame `start`.
    void writeFrames(const float* frames, int32_t count, int64_t start);

    const std::string& audioPath(size_t output) const { return writers_[output]->path(); }
    float peak(size_t output) const { return peaks_[output]; }
    // Samples of one audio output that were NaN or infinite.
    struct NonFinite {
        int64_t count = 0;
        int64_t frame = -1;  // the first
        size_t channel = 0;
    };
    const NonFinite& nonFinite(size_t output) const { return nonFinite_[output]; }

    // Every file whole and in place, with the images given, or none. Throws.
    void commit(const std::vector<media::OutputFile*>& images);

    // A live capture: a file that cannot be written (a full disk, a file-size limit) stops
    // the capture, not the session. From keepWhole() on, the calls below never throw; the
    // capture's files end together at stoppedAt(), each whole up to there, and failure()
    // says which file failed and why.
    void keepWhole();
    // Appends frames as writeFrames() does while the capture goes on; false once stopped.
    bool tryWriteFrames(const float* frames, int32_t count, int64_t start) noexcept;
    // Writes out the audio written so far, and the log before `sample` as far as the audio
    // files hold it, so that all of them are whole on disk at one sample.
    void flushBefore(int64_t sample) noexcept;
    const std::string& failure() const { return failure_; }
    int64_t stoppedAt() const { return stoppedAt_; }  // -1 while the capture goes on
    // The files as far as they were captured whole (all of it when nothing failed) and in
    // place, with the images given, or none. Throws when even that cannot be done.
    void commitWhole(const std::vector<media::OutputFile*>& images);

private:
    const Patch& patch_;
    std::unique_ptr<EventLog> log_;
    std::vector<std::unique_ptr<media::WavWriter>> writers_;
    std::vector<float> peaks_;  // per audio output, of its finite samples
    std::vector<NonFinite> nonFinite_;
    size_t channels_ = 0;  // of all audio outputs together
    std::vector<float> all_, one_;
    bool keepWhole_ = false;
    int64_t written_ = 0;  // frames given to the writers
    std::string failure_;
    int64_t stoppedAt_ = -1;
    void stop(const std::string& why) noexcept;
};

}  // namespace kvxhost::engine
