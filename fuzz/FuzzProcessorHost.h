// A minimal processor host for fuzz targets: answers both processor host interfaces,
// reads every byte it is handed (so the sanitizers see bad pointers and sizes), and
// keeps nothing.
#pragma once

#include <cstdint>
#include <cstdlib>

#include "HostInterfaces.h"
#include "InterfaceIds.h"

namespace kvx_fuzz {

class FuzzProcessorHost final : public gmpi::IProcessorHost, public gmpi::IProcessorHost2 {
public:
    int32_t queryInterface(const gmpi::MpGuid& iid, void** out) override {
        if (out == nullptr) return gmpi::RESULT_FAIL;
        *out = nullptr;
        if (iid == gmpi::MP_IID_PROCESSOR_HOST || iid == gmpi::MP_IID_UNKNOWN)
            *out = static_cast<gmpi::IProcessorHost*>(this);
        else if (iid == gmpi::MP_IID_PROCESSOR_HOST2)
            *out = static_cast<gmpi::IProcessorHost2*>(this);
        if (*out == nullptr) return gmpi::RESULT_UNSUPPORTED;
        addRef();
        return gmpi::RESULT_OK;
    }
    int32_t addRef() override { return ++refCount; }
    int32_t release() override { return --refCount; }

    int32_t sendPinValue(int32_t, int32_t, int32_t size, const void* data) override {
        touch(size, data);
        ++pinValues;
        return gmpi::RESULT_OK;
    }
    int32_t sendPinStreaming(int32_t, int32_t, bool) override { return gmpi::RESULT_OK; }
    int32_t requestSleep() override { return gmpi::RESULT_OK; }
    int32_t sendGuiMessage(int32_t, int32_t size, const void* data) override {
        touch(size, data);
        return gmpi::RESULT_OK;
    }
    int32_t queryBlockSize(int32_t* out) override {
        if (out != nullptr) *out = blockSize;
        return gmpi::RESULT_OK;
    }
    int32_t querySampleRate(float* out) override {
        if (out != nullptr) *out = 48000.0f;
        return gmpi::RESULT_OK;
    }

    gmpi::IMpUnknown* unknown() { return static_cast<gmpi::IProcessorHost*>(this); }

    int32_t refCount = 1;
    int32_t blockSize = 64;
    uint32_t checksum = 0;
    int64_t pinValues = 0;

private:
    void touch(int32_t size, const void* data) {
        if (size < 0 || (size > 0 && data == nullptr)) std::abort();
        const auto* bytes = static_cast<const uint8_t*>(data);
        for (int32_t i = 0; i < size; ++i) checksum += bytes[i];
    }
};

}  // namespace kvx_fuzz
