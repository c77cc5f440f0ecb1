// RecordingGuiHost: a fake GUI host that records what GUI instances send it, with
// copies of the bytes, the voice, the calling thread and the time, so that tests check
// what happened. It offers IGuiHost and IGuiHost2, each of which can be withheld to
// test hosts that offer a subset (offerGuiHost, offerGuiHost2), and records which face
// each call came through; leakedRefs() tells whether the GUI gave back every reference.
//
// Module worker threads call it, so recording takes a mutex; waitFor lets timing tests
// wait for a condition over the recorded calls. The object is owned by the test (its
// count is kept but it never deletes itself); the test may delete it, e.g. to check
// that nothing calls a host after the GUI has let go of it. findResourcePath and
// openFile are served by its HostFiles, empty unless a test fills it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "GuiHostObject.h"
#include "HostFiles.h"

namespace kvx_test {

struct GuiHostCall {
    enum Kind { PIN_VALUE, PROCESSOR_MESSAGE };
    using Face = kvxhost::GuiHostFace;
    static constexpr Face GUI_HOST = kvxhost::GUI_HOST;
    static constexpr Face GUI_HOST2 = kvxhost::GUI_HOST2;
    Kind kind;
    Face face;
    int32_t pin = 0;  // pin index, or message id
    std::vector<uint8_t> bytes;
    int32_t voice = 0;  // pin values only
    std::thread::id thread;
    std::chrono::steady_clock::time_point time;

    // Readers of the copied bytes (missing bytes read as 0).
    int32_t asInt() const;
    float asFloat() const;
    bool asBool() const;
    std::u16string asText() const;
};

// Records more than the host objects of kvxhost keep (each call with its bytes, thread,
// time and face, and the identifiers asked for), on top of the shared GUI host object.
class RecordingGuiHost final : public kvxhost::GuiHostObject {
public:
    using Calls = std::vector<GuiHostCall>;

    RecordingGuiHost() = default;

    int32_t queryInterface(const gmpi::MpGuid& iid, void** out) noexcept override;

    // A snapshot of the calls so far, in the order they arrived.
    Calls calls() const;
    // Pin values sent for one pin, in order.
    Calls valuesFor(int32_t pin) const;
    size_t callCount() const;
    void clear();
    // The identifiers asked for with queryInterface, in order.
    std::vector<gmpi::MpGuid> queries() const;

    // Waits until done(calls) holds or the timeout passes; answers done's last result.
    bool waitFor(const std::function<bool(const Calls&)>& done, std::chrono::milliseconds timeout) const;

    // Called after each call has been recorded, outside the lock, in the caller's
    // thread (e.g. to feed a value back into the GUI, as a host relaying it would).
    std::function<void(const GuiHostCall&)> onCall;
    // The resources and files findResourcePath and openFile serve (none unless a test
    // registers them). [UI thread] only.
    kvxhost::HostFiles files;

    int32_t findResourcePath(const char* name, const char* type, gmpi::IMpUnknown* text) noexcept override {
        return files.findResourcePath(name, type, text);
    }
    int32_t openFile(const char* path, gmpi::IMpUnknown** out) noexcept override { return files.openFile(path, out); }

private:
    int32_t onPinValue(kvxhost::GuiHostFace face, int32_t pin, int32_t size, const void* data, int32_t voice) override;
    int32_t onProcessorMessage(kvxhost::GuiHostFace face, int32_t id, int32_t size, const void* data) override;
    int32_t record(GuiHostCall::Kind kind, kvxhost::GuiHostFace face, int32_t pin, int32_t size, const void* data,
                   int32_t voice);

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    Calls calls_;
    std::vector<gmpi::MpGuid> queries_;
};

}  // namespace kvx_test
