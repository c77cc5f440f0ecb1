// The fuzz targets' GUI host: answers IGuiHost2 and IGuiHost, reads every byte it is
// given (so that the sanitizers see a value read past its end) and keeps no record.
// Module worker threads call it, so its state is atomic.
#pragma once

#include <atomic>
#include <cstdint>

#include "HostInterfaces.h"
#include "InterfaceIds.h"

class FuzzGuiHost final : public gmpi::IGuiHost2 {
public:
    int32_t queryInterface(const gmpi::MpGuid& iid, void** out) override {
        if (out == nullptr) return gmpi::RESULT_FAIL;
        *out = nullptr;
        if (!(iid == gmpi::MP_IID_GUI_HOST2 || iid == gmpi::MP_IID_UNKNOWN)) return gmpi::RESULT_UNSUPPORTED;
        *out = static_cast<gmpi::IGuiHost2*>(this);
        addRef();
        return gmpi::RESULT_OK;
    }
    int32_t addRef() override { return ++refCount; }
    int32_t release() override { return --refCount; }

    int32_t transmitPinValue(int32_t, int32_t size, const void* data, int32_t) override {
        touch(size, data);
        return gmpi::RESULT_OK;
    }
    int32_t reservedSlot4() override { return gmpi::RESULT_UNSUPPORTED; }
    int32_t reservedSlot5() override { return gmpi::RESULT_UNSUPPORTED; }
    int32_t sendProcessorMessage(int32_t, int32_t size, const void* data) override {
        touch(size, data);
        return gmpi::RESULT_OK;
    }
    int32_t reservedSlot7() override { return gmpi::RESULT_UNSUPPORTED; }
    int32_t findResourcePath(const char*, const char*, gmpi::IMpUnknown*) override { return gmpi::RESULT_UNSUPPORTED; }
    int32_t openFile(const char*, gmpi::IMpUnknown** out) override {
        if (out != nullptr) *out = nullptr;
        return gmpi::RESULT_UNSUPPORTED;
    }

    std::atomic<int32_t> refCount{1};
    std::atomic<uint32_t> checksum{0};

private:
    void touch(int32_t size, const void* data) {
        if (size < 0 || (size > 0 && data == nullptr)) __builtin_trap();  // a GUI sent a malformed value
        uint32_t sum = 0;
        const auto* bytes = static_cast<const uint8_t*>(data);
        for (int32_t i = 0; i < size; ++i) sum += bytes[i];
        checksum += sum;
    }
};
