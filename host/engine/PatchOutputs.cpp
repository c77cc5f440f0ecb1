/*
 * Turns a patch's named outputs into files. outputFiles lists the names, checkOutputs vets them
 * through Destinations, and the constructor makes their folders and opens the event log, its
 * control tracks and one WavWriter per audio output. writeBlock interleaves the engine's buffers
 * and hands them to writeFrames, which splits them per output, tracks peaks and non-finite
 * samples, and writes. A live capture instead calls keepWhole, then tryWriteFrames and
 * flushBefore, which on failure stop every file at one sample. commit or commitWhole then hands
 * all files to commitTogether.
 */
#include "PatchOutputs.h"

#include <algorithm>
#include <cmath>

#include "Engine.h"

namespace kvxhost::engine {

namespace {

// The patch has made sure that every output name stays inside the folder.
std::string outputPath(const std::string& folder, const std::string& file) { return folder + "/" + file; }

}  // namespace

// The log comes first, then audio files, control tracks and snapshots; the checker and the
// constructor both walk this list, so every name is vetted and gets its folder.
std::vector<std::string> outputFiles(const Patch& patch) {
    std::vector<std::string> files;
    if (!patch.logFile.empty()) files.push_back(patch.logFile);
    for (const auto& output : patch.audioOutputs) files.push_back(output.file);
    for (const auto& output : patch.controlOutputs) files.push_back(output.file);
    for (const auto& step : patch.guiSteps)
        if (step.kind == GuiStep::Kind::snapshot) files.push_back(step.file);
    return files;
}

void checkOutputs(media::Destinations& destinations, const Patch& patch, const std::string& folder) {
    // The folder is set before any check, so a name that leads outside it is refused.
    destinations.confineTo(folder);
    media::Destinations::Kind output;
    output.makesFolders = true;
    for (const std::string& file : outputFiles(patch)) destinations.check(outputPath(folder, file), output);
}

PatchOutputs::PatchOutputs(const Patch& patch, const std::string& folder, media::MadeFolders& folders)
    : patch_(patch), peaks_(patch.audioOutputs.size(), 0.0f), nonFinite_(patch.audioOutputs.size()) {
    for (const std::string& file : outputFiles(patch)) {
        // Only a name with a slash needs a folder: "a/b/out.wav" makes "folder/a/b".
        const auto slash = file.rfind('/');
        if (slash != std::string::npos) folders.make(folder + "/" + file.substr(0, slash));
    }
    // log_ is never null, so control tracks and log() need no check even when the patch names no
    // log file.
    log_ = patch.logFile.empty() ? std::make_unique<EventLog>()
                                 : std::make_unique<EventLog>(outputPath(folder, patch.logFile));
    for (const auto& output : patch.controlOutputs)
        log_->addTrack(outputPath(folder, output.file), output.pin.label, output.pin.type);
    for (const auto& output : patch.audioOutputs) {
        writers_.push_back(std::make_unique<media::WavWriter>(outputPath(folder, output.file),
                                                              static_cast<int32_t>(output.pins.size()),
                                                              static_cast<int32_t>(std::lround(patch.sampleRate))));
        channels_ += output.pins.size();
    }
}

void PatchOutputs::writeBlock(const Engine& engine) {
    const int32_t count = engine.lastBlockCount();
    // For 64 frames and outputs of 2 and 1 pins, channels_ is 3: 192 floats, frame s of channel c
    // at s*3+c.
    all_.resize(static_cast<size_t>(count) * channels_);
    size_t channel = 0;
    for (const auto& output : patch_.audioOutputs)
        for (const Endpoint& pin : output.pins) {
            const float* buffer = engine.audioBuffer(pin);
            for (int32_t s = 0; s < count; ++s) all_[static_cast<size_t>(s) * channels_ + channel] = buffer[s];
            ++channel;
        }
    // position() is already past the block, so the block began count frames earlier.
    writeFrames(all_.data(), count, engine.position() - count);
    // The log is written out up to the end of the audio just written.
    log_->flushBefore(engine.position());
}

void PatchOutputs::writeFrames(const float* frames, int32_t count, int64_t start) {
    size_t first = 0;  // the output's first channel among all
    // With outputs of 2 and 1 pins, first is 0 for the first output and 2 for the second.
    for (size_t o = 0; o < patch_.audioOutputs.size(); ++o) {
        const size_t channels = patch_.audioOutputs[o].pins.size();
        one_.resize(static_cast<size_t>(count) * channels);
        for (int32_t s = 0; s < count; ++s)
            for (size_t c = 0; c < channels; ++c) {
                const float v = frames[static_cast<size_t>(s) * channels_ + first + c];
                one_[static_cast<size_t>(s) * channels + c] = v;
                if (std::isfinite(v)) {
                    peaks_[o] = std::max(peaks_[o], std::fabs(v));
                } else if (nonFinite_[o].count++ == 0) {
                    nonFinite_[o].frame = start + s;
                    nonFinite_[o].channel = c;
                }
            }
        writers_[o]->write(one_.data(), count);
        first += channels;
    }
}

void PatchOutputs::keepWhole() {
    keepWhole_ = true;
    log_->keepWhole();
}

// The capture ends where every audio file is whole; the log is cut there too.
void PatchOutputs::stop(const std::string& why) noexcept {
    // Only the first failure is kept; later calls leave the stop point alone.
    if (stoppedAt_ >= 0) return;
    failure_ = why;
    int64_t end = written_;
    // With 4800 frames given and one writer whole to 4096, every file ends at 4096.
    for (const auto& writer : writers_) end = std::min(end, writer->whole());
    if (!log_->failure().empty()) end = std::min(end, log_->wholeBefore());
    stoppedAt_ = end;
    try {
        log_->stopAt(end);
    } catch (...) {  // the log keeps what it wrote whole: nothing here is worth more
    }
}

bool PatchOutputs::tryWriteFrames(const float* frames, int32_t count, int64_t start) noexcept {
    if (stoppedAt_ >= 0) return false;
    try {
        writeFrames(frames, count, start);
        // written_ moves only once every writer has taken the frames; a throw part way leaves it,
        // and stop cuts back to what each writer holds whole.
        written_ = start + count;
    } catch (const std::exception& e) {
        stop(e.what());
    } catch (...) {
        stop("the capture could not be written");
    }
    // False both when the capture had stopped before and when this call stopped it.
    return stoppedAt_ < 0;
}

void PatchOutputs::flushBefore(int64_t sample) noexcept {
    if (stoppedAt_ >= 0) return;
    try {
        for (auto& writer : writers_) writer->flush();
    } catch (const std::exception& e) {
        stop(e.what());
        return;
    }
    // The log is held back to the audio written, so that it never runs ahead of the audio files;
    // with no audio outputs the caller's sample bounds it.
    log_->flushBefore(writers_.empty() ? sample : std::min(sample, written_));
    if (!log_->failure().empty()) stop(log_->failure());
}

void PatchOutputs::commitWhole(const std::vector<media::OutputFile*>& images) {
    const int64_t end = stoppedAt_ >= 0 ? stoppedAt_ : written_;
    std::vector<media::OutputFile*> files = log_->finish();
    for (auto& writer : writers_) files.push_back(&writer->keep(end));
    files.insert(files.end(), images.begin(), images.end());
    media::OutputFile::commitTogether(files);
}

void PatchOutputs::commit(const std::vector<media::OutputFile*>& images) {
    std::vector<media::OutputFile*> files = log_->finish();
    // All of each audio file is kept here, where commitWhole keeps it only up to the stop point.
    for (auto& writer : writers_) files.push_back(&writer->finish());
    files.insert(files.end(), images.begin(), images.end());
    media::OutputFile::commitTogether(files);
}

}  // namespace kvxhost::engine
