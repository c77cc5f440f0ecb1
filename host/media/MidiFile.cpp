#include "MidiFile.h"

#include <stdexcept>

namespace kvxhost::media {

std::vector<MidiFileEvent> readMidiFile(const std::string& path, double, int32_t) {
    throw std::runtime_error(path + ": MIDI files are not read yet");
}

}  // namespace kvxhost::media
