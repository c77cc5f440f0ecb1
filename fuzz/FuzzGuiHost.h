// The fuzz targets' GUI host: the shared GUI host object, reading every byte it is given
// (so that the sanitizers see a value read past its end) and keeping no record. Module
// worker threads call it, so its checksum is atomic.
#pragma once

#include <atomic>
#include <cstdint>

#include "GuiHostObject.h"

class FuzzGuiHost final : public kvxhost::GuiHostObject {
public:
    FuzzGuiHost() { offerGuiHost = false; }

    std::atomic<uint32_t> checksum{0};

private:
    int32_t onPinValue(kvxhost::GuiHostFace, int32_t, int32_t size, const void* data, int32_t) override {
        touch(size, data);
        return gmpi::RESULT_OK;
    }
    int32_t onProcessorMessage(kvxhost::GuiHostFace, int32_t, int32_t size, const void* data) override {
        touch(size, data);
        return gmpi::RESULT_OK;
    }
    void touch(int32_t size, const void* data) {
        if (malformed(size, data)) __builtin_trap();  // a GUI sent a malformed value
        uint32_t sum = 0;
        const auto* bytes = static_cast<const uint8_t*>(data);
        for (int32_t i = 0; i < size; ++i) sum += bytes[i];
        checksum += sum;
    }
};
