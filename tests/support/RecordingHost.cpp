/*
 * Records each call a processor makes to its host into the public calls vector, copying any
 * payload bytes. Each handler pauses allocation counting while it records. Query calls are
 * recorded only when recordQueries is set. The readers filter the calls by kind or by pin.
 */
#include "RecordingHost.h"

#include <cstring>

#include "AllocationCounter.h"

namespace kvx_test {
namespace {
std::vector<uint8_t> copyBytes(int32_t size, const void* data) {
    // A non-positive size or null data gives an empty payload.
    if (size <= 0 || data == nullptr) return {};
    const auto* p = static_cast<const uint8_t*>(data);
    return std::vector<uint8_t>(p, p + size);
}
}  // namespace

int32_t HostCall::asInt() const {
    int32_t v = 0;
    // At most four bytes are copied, and any bytes that were not sent read as zero.
    std::memcpy(&v, bytes.data(), std::min<size_t>(4, bytes.size()));
    return v;
}
float HostCall::asFloat() const {
    float v = 0;
    std::memcpy(&v, bytes.data(), std::min<size_t>(4, bytes.size()));
    return v;
}
bool HostCall::asBool() const { return !bytes.empty() && bytes[0] != 0; }

// Recording allocates; that is the fake host's cost, not the module's.
int32_t RecordingHost::onPinValue(int32_t position, int32_t pin, int32_t size, const void* data) {
    AllocationPause pause;
    calls.push_back({HostCall::PIN_VALUE, position, pin, false, copyBytes(size, data)});
    return gmpi::RESULT_OK;
}
int32_t RecordingHost::onPinStreaming(int32_t position, int32_t pin, bool streaming) {
    AllocationPause pause;
    // Streaming calls carry only the flag and no bytes.
    calls.push_back({HostCall::PIN_STREAMING, position, pin, streaming, {}});
    return gmpi::RESULT_OK;
}
int32_t RecordingHost::onRequestSleep() {
    AllocationPause pause;
    calls.push_back({HostCall::REQUEST_SLEEP, 0, 0, false, {}});
    return gmpi::RESULT_OK;
}
int32_t RecordingHost::onGuiMessage(int32_t id, int32_t size, const void* data) {
    AllocationPause pause;
    // The message id is stored in the pin field.
    calls.push_back({HostCall::GUI_MESSAGE, 0, id, false, copyBytes(size, data)});
    return gmpi::RESULT_OK;
}
void RecordingHost::onQuery(Query query) {
    // When recordQueries is off, the query is ignored entirely.
    if (!recordQueries) return;
    AllocationPause pause;
    // Any query other than blockSize is recorded as a sample-rate query.
    calls.push_back(
        {query == Query::blockSize ? HostCall::QUERY_BLOCK_SIZE : HostCall::QUERY_SAMPLE_RATE, 0, 0, false, {}});
}

std::vector<HostCall> RecordingHost::callsOf(HostCall::Kind kind) const {
    std::vector<HostCall> found;
    for (const auto& c : calls)
        if (c.kind == kind) found.push_back(c);
    return found;
}
std::vector<HostCall> RecordingHost::valuesFor(int32_t pin) const {
    std::vector<HostCall> found;
    for (const auto& c : calls)
        if (c.kind == HostCall::PIN_VALUE && c.pin == pin) found.push_back(c);
    return found;
}

}  // namespace kvx_test
