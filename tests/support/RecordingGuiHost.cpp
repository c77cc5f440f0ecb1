/*
 * Records every pin value and processor message a GUI sends, along with its bytes, face, voice,
 * calling thread and time. Recording happens under one mutex, so worker threads can report at the
 * same time. Each new record wakes waitFor's waiters and then runs the optional onCall hook
 * outside the lock. queryInterface records each requested identifier before passing the request on
 * to the shared host object. The readers copy or filter the records under the same lock.
 */
#include "RecordingGuiHost.h"

#include <algorithm>
#include <cstring>

namespace kvx_test {

int32_t GuiHostCall::asInt() const {
    int32_t v = 0;
    // Copies at most four bytes. When fewer were sent, the remaining bytes stay zero.
    std::memcpy(&v, bytes.data(), std::min<size_t>(4, bytes.size()));
    return v;
}
float GuiHostCall::asFloat() const {
    float v = 0;
    std::memcpy(&v, bytes.data(), std::min<size_t>(4, bytes.size()));
    return v;
}
bool GuiHostCall::asBool() const { return !bytes.empty() && bytes[0] != 0; }
std::u16string GuiHostCall::asText() const {
    // An odd trailing byte is dropped; for example, five bytes give two code units.
    std::u16string text(bytes.size() / 2, u'\0');
    if (!text.empty()) std::memcpy(&text[0], bytes.data(), text.size() * 2);
    return text;
}

int32_t RecordingGuiHost::queryInterface(const gmpi::MpGuid& iid, void** out) noexcept {
    // Locking and push_back can throw, and that must not escape a noexcept interface call, so a
    // throw becomes RESULT_FAIL.
    try {
        std::lock_guard<std::mutex> lock(mutex_);
        queries_.push_back(iid);
    } catch (...) {
        return gmpi::RESULT_FAIL;
    }
    return GuiHostObject::queryInterface(iid, out);
}

int32_t RecordingGuiHost::onPinValue(kvxhost::GuiHostFace face, int32_t pin, int32_t size, const void* data,
                                     int32_t voice) {
    return record(GuiHostCall::PIN_VALUE, face, pin, size, data, voice);
}

int32_t RecordingGuiHost::onProcessorMessage(kvxhost::GuiHostFace face, int32_t id, int32_t size, const void* data) {
    return record(GuiHostCall::PROCESSOR_MESSAGE, face, id, size, data, 0);
}

int32_t RecordingGuiHost::record(GuiHostCall::Kind kind, kvxhost::GuiHostFace face, int32_t pin, int32_t size,
                                 const void* data, int32_t voice) {
    GuiHostCall call{kind, face, pin, {}, voice, std::this_thread::get_id(), std::chrono::steady_clock::now()};
    // A null pointer or a non-positive size records an empty payload.
    if (size > 0 && data != nullptr) {
        const auto* p = static_cast<const uint8_t*>(data);
        call.bytes.assign(p, p + size);
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        calls_.push_back(call);
    }
    // Notified after the lock is released, so a woken waitFor can take the lock at once.
    changed_.notify_all();
    // onCall runs without the lock held, so it can call back into the GUI and be recorded again
    // without deadlocking.
    if (onCall) onCall(call);
    return gmpi::RESULT_OK;
}

RecordingGuiHost::Calls RecordingGuiHost::calls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    // Returns a copy so the caller can read it without holding the lock.
    return calls_;
}

RecordingGuiHost::Calls RecordingGuiHost::valuesFor(int32_t pin) const {
    Calls found;
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& c : calls_)
        if (c.kind == GuiHostCall::PIN_VALUE && c.pin == pin) found.push_back(c);
    return found;
}

size_t RecordingGuiHost::callCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_.size();
}

void RecordingGuiHost::clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Only the calls are cleared; the recorded queries remain.
    calls_.clear();
}

std::vector<gmpi::MpGuid> RecordingGuiHost::queries() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return queries_;
}

bool RecordingGuiHost::waitFor(const std::function<bool(const Calls&)>& done, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate is evaluated under the lock, including once before any wait, so a condition
    // that already holds returns true immediately.
    return changed_.wait_for(lock, timeout, [&] { return done(calls_); });
}

}  // namespace kvx_test
