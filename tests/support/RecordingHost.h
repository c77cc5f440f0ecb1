// RecordingHost: a fake host that records every call a library makes, with copies
// of the bytes it was given, so tests check what happened rather than internal state.
// It offers IProcessorHost and IProcessorHost2; each interface can be withheld to
// test hosts that lack it. Block size and sample rate are settable.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "HostInterfaces.h"

namespace kvx_test {

struct HostCall {
    enum Kind { PIN_VALUE, PIN_STREAMING, REQUEST_SLEEP, GUI_MESSAGE, QUERY_BLOCK_SIZE, QUERY_SAMPLE_RATE };
    Kind kind;
    int32_t position = 0;  // sample position (pin calls)
    int32_t pin = 0;       // pin index, or message id for GUI messages
    bool streaming = false;
    std::vector<uint8_t> bytes;

    // Convenience readers of the copied bytes.
    int32_t asInt() const;
    float asFloat() const;
    bool asBool() const;
};

class RecordingHost final : public gmpi::IProcessorHost, public gmpi::IProcessorHost2 {
public:
    RecordingHost() = default;
    RecordingHost(const RecordingHost&) = delete;
    RecordingHost& operator=(const RecordingHost&) = delete;

    int32_t queryInterface(const gmpi::MpGuid& iid, void** out) override;
    int32_t addRef() override { return ++refCount; }
    int32_t release() override { return --refCount; }  // owned by the test, never deleted

    int32_t sendPinValue(int32_t position, int32_t pin, int32_t size, const void* data) override;
    int32_t sendPinStreaming(int32_t position, int32_t pin, bool streaming) override;
    int32_t requestSleep() override;
    int32_t sendGuiMessage(int32_t id, int32_t size, const void* data) override;
    int32_t queryBlockSize(int32_t* out) override;
    int32_t querySampleRate(float* out) override;

    gmpi::IMpUnknown* unknown() { return static_cast<gmpi::IProcessorHost*>(this); }

    // Calls of one kind, in order (queries are left out of `calls` unless recordQueries).
    std::vector<HostCall> callsOf(HostCall::Kind kind) const;
    // Pin values sent for one pin, in order.
    std::vector<HostCall> valuesFor(int32_t pin) const;
    void clear() { calls.clear(); }

    int32_t blockSize = 64;
    float sampleRate = 48000.0f;
    bool offerHost = true;   // answer IProcessorHost
    bool offerHost2 = true;  // answer IProcessorHost2
    bool recordQueries = false;
    int32_t refCount = 1;
    std::vector<HostCall> calls;
};

}  // namespace kvx_test
