/*
 * Collects every module described by the JSON files in KVX_DIR and generates varied input events
 * for their pins. Files are sorted by path, so modules come out in the same order on every run.
 * Each module is tagged with its file's stem as its library name. addEventsFor picks events by pin
 * datatype and varies them with the block number, so successive blocks send different values.
 */
#include "ModuleDescriptions.h"

#include <algorithm>
#include <filesystem>

namespace kvx_test {

bool DescribedModule::hasKind(int32_t kind) const { return std::find(kinds.begin(), kinds.end(), kind) != kinds.end(); }

std::vector<int32_t> DescribedModule::processorPinsOf(gmpi::PinDatatype datatype) const {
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
        for (auto& m : kvxhost::readDescription(file.string())) {
            DescribedModule d;
            // Assigns through a reference to the base, which moves the parsed description in and
            // leaves library to be set on the next line.
            static_cast<kvxhost::ModuleDescription&>(d) = std::move(m);
            d.library = file.stem().string();
            modules.push_back(std::move(d));
        }
    }
    return modules;
}

std::vector<DescribedModule> describedProcessors() {
    std::vector<DescribedModule> found;
    // Kind 0 is the processor kind.
    for (auto& m : describedModules())
        if (m.hasKind(0)) found.push_back(std::move(m));
    return found;
}

void addEventsFor(EventList& events, const DescribedPin& pin, int32_t t, int b) {
    if (pin.output) return;
    if (pin.datatype == gmpi::DATATYPE_AUDIO) {
        // Streaming is off on every third block (b = 0, 3, 6, …) and on otherwise.
        events.streaming(t, pin.index, b % 3 != 0);
    } else if (pin.datatype == gmpi::DATATYPE_MIDI) {
        // Odd blocks send velocity 0x40. Even blocks send velocity 0, a note-on that acts as a
        // note-off. The note number cycles through 0x3C, 0x3D and 0x3E; for example, b = 4 gives
        // 0x3D.
        const uint8_t velocity = b % 2 ? 0x40 : 0;
        events.midi(t, pin.index, {0x90, static_cast<uint8_t>(0x3C + b % 3), velocity});
        // Followed by a note-off for 0x3C and controller 7 set to 0x64, all at the same time t.
        events.midi(t, pin.index, {0x80, 0x3C, 0x10});
        events.midi(t, pin.index, {0xB0, 0x07, 0x64});
    } else if (pin.datatype == gmpi::DATATYPE_BOOL) {
        events.value(t, pin.index, b % 2 == 0);
    } else if (pin.datatype == gmpi::DATATYPE_FLOAT) {
        // Cycles through 0, 0.25, 0.5, 0.75 and 1.0 over five blocks; b = 7 gives 0.5.
        events.value(t, pin.index, 0.25f * static_cast<float>(b % 5));
    } else {
        // Any other datatype gets an int from 60 to 66; b = 9 gives 62.
        events.value(t, pin.index, int32_t(b % 7 + 60));
    }
}

}  // namespace kvx_test
