// RecordingHost: a fake host that records every call a library makes, with copies
// of the bytes it was given, so tests check what happened rather than internal state.
// It offers IProcessorHost and IProcessorHost2; each interface can be withheld to
// test hosts that lack it (offerHost, offerHost2). Block size and sample rate are
// settable; leakedRefs() tells whether the library gave back every reference.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ProcessorHostObject.h"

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

// Records more than the host objects of kvxhost keep (every call with its bytes), on
// top of the shared processor host object.
class RecordingHost final : public kvxhost::ProcessorHostObject {
public:
    // Calls of one kind, in order (queries are left out of `calls` unless recordQueries).
    std::vector<HostCall> callsOf(HostCall::Kind kind) const;
    // Pin values sent for one pin, in order.
    std::vector<HostCall> valuesFor(int32_t pin) const;
    void clear() { calls.clear(); }

    bool recordQueries = false;
    std::vector<HostCall> calls;

private:
    int32_t onPinValue(int32_t position, int32_t pin, int32_t size, const void* data) override;
    int32_t onPinStreaming(int32_t position, int32_t pin, bool streaming) override;
    int32_t onRequestSleep() override;
    int32_t onGuiMessage(int32_t id, int32_t size, const void* data) override;
    void onQuery(Query query) override;
};

}  // namespace kvx_test
