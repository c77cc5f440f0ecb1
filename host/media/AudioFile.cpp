#include "AudioFile.h"

#include <stdexcept>

namespace kvxhost::media {

AudioData readAudioFile(const std::string& path) { throw std::runtime_error(path + ": audio files are not read yet"); }
AudioData resample(const AudioData& audio, double) { return audio; }

WavWriter::WavWriter(const std::string& path, int32_t channels, int32_t) : file_(path), channels_(channels) {}
WavWriter::~WavWriter() = default;
void WavWriter::write(const float*, int64_t) {}
void WavWriter::commit() { file_.commit(); }

}  // namespace kvxhost::media
