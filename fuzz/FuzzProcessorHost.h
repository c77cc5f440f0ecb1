// The fuzz targets' processor host: the shared processor host object, reading every
// byte it is handed (so the sanitizers see bad pointers and sizes) and keeping nothing.
#pragma once

#include <cstdint>
#include <cstdlib>

#include "ProcessorHostObject.h"

namespace kvx_fuzz {

class FuzzProcessorHost final : public kvxhost::ProcessorHostObject {
public:
    uint32_t checksum = 0;
    int64_t pinValues = 0;

private:
    int32_t onPinValue(int32_t, int32_t, int32_t size, const void* data) override {
        touch(size, data);
        ++pinValues;
        return gmpi::RESULT_OK;
    }
    int32_t onPinStreaming(int32_t, int32_t, bool) override { return gmpi::RESULT_OK; }
    int32_t onRequestSleep() override { return gmpi::RESULT_OK; }
    int32_t onGuiMessage(int32_t, int32_t size, const void* data) override {
        touch(size, data);
        return gmpi::RESULT_OK;
    }
    void touch(int32_t size, const void* data) {
        if (malformed(size, data)) std::abort();
        const auto* bytes = static_cast<const uint8_t*>(data);
        for (int32_t i = 0; i < size; ++i) checksum += bytes[i];
    }
};

}  // namespace kvx_fuzz
