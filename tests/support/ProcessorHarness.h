// Drives one processor of a built library through its interface, as a host would:
// a recording host, one buffer per audio pin (with guard samples after the block),
// activate, then blocks with events.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "EventList.h"
#include "LoadedLibrary.h"
#include "RecordingHost.h"

namespace kvx_test {

class ProcessorHarness {
public:
    static constexpr int32_t guardSamples = 16;
    static constexpr float guardValue = -12345.0f;

    // audioPins: the indexes that get a buffer of maxBlock samples.
    ProcessorHarness(const std::string& library, const char16_t* id, std::vector<int32_t> audioPins,
                     int32_t maxBlock = 256, float sampleRate = 48000.0f);
    ~ProcessorHarness();

    // Runs one block of count samples; the event list is cleared afterwards.
    void run(int32_t count);
    // Fills an input buffer (all samples, or from `from` on).
    void fill(int32_t pin, float value, int32_t from = 0);
    std::vector<float>& buffer(int32_t pin) { return buffers_.at(pin); }
    // True while no write went past the block into the guard samples.
    bool guardsIntact() const;

    RecordingHost host;
    EventList events;
    gmpi_sdk::RefPtr<gmpi::IMpPlugin2> plugin;

private:
    LoadedLibrary library_;
    int32_t maxBlock_;
    std::map<int32_t, std::vector<float>> buffers_;
};

}  // namespace kvx_test
