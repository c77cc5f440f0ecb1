// RecordingGuiHost: a fake GUI host that records what GUI instances send it, with
// copies of the bytes, the voice, the calling thread and the time, so that tests check
// what happened. It offers IGuiHost and IGuiHost2, each of which can be withheld to
// test hosts that offer a subset, and records which face each call came through.
//
// Module worker threads call it, so recording takes a mutex; waitFor lets timing tests
// wait for a condition over the recorded calls. The object is owned by the test (its
// count is kept but it never deletes itself); the test may delete it, e.g. to check
// that nothing calls a host after the GUI has let go of it. findResourcePath and
// openFile are served by its HostFiles, empty unless a test fills it.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "HostFiles.h"
#include "HostInterfaces.h"

namespace kvx_test {

struct GuiHostCall {
    enum Kind { PIN_VALUE, PROCESSOR_MESSAGE };
    enum Face { GUI_HOST = 1, GUI_HOST2 = 2 };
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

namespace detail {
// Each face records which interface the caller used, then hands over to the host.
struct GuiHostFace : gmpi::IGuiHost {
    int32_t transmitPinValue(int32_t pin, int32_t size, const void* data, int32_t voice) final {
        return record(GuiHostCall::PIN_VALUE, GuiHostCall::GUI_HOST, pin, size, data, voice);
    }
    int32_t sendProcessorMessage(int32_t id, int32_t size, const void* data) final {
        return record(GuiHostCall::PROCESSOR_MESSAGE, GuiHostCall::GUI_HOST, id, size, data, 0);
    }
    virtual int32_t record(GuiHostCall::Kind kind, GuiHostCall::Face face, int32_t pin, int32_t size, const void* data,
                           int32_t voice) = 0;

protected:
    ~GuiHostFace() = default;
};
struct GuiHost2Face : gmpi::IGuiHost2 {
    int32_t transmitPinValue(int32_t pin, int32_t size, const void* data, int32_t voice) final {
        return record(GuiHostCall::PIN_VALUE, GuiHostCall::GUI_HOST2, pin, size, data, voice);
    }
    int32_t sendProcessorMessage(int32_t id, int32_t size, const void* data) final {
        return record(GuiHostCall::PROCESSOR_MESSAGE, GuiHostCall::GUI_HOST2, id, size, data, 0);
    }
    int32_t reservedSlot4() final { return gmpi::RESULT_UNSUPPORTED; }
    int32_t reservedSlot5() final { return gmpi::RESULT_UNSUPPORTED; }
    int32_t reservedSlot7() final { return gmpi::RESULT_UNSUPPORTED; }
    int32_t findResourcePath(const char* name, const char* type, gmpi::IMpUnknown* text) final {
        return hostFiles().findResourcePath(name, type, text);
    }
    int32_t openFile(const char* path, gmpi::IMpUnknown** out) final { return hostFiles().openFile(path, out); }
    virtual int32_t record(GuiHostCall::Kind kind, GuiHostCall::Face face, int32_t pin, int32_t size, const void* data,
                           int32_t voice) = 0;
    virtual HostFiles& hostFiles() = 0;

protected:
    ~GuiHost2Face() = default;
};
}  // namespace detail

class RecordingGuiHost final : public detail::GuiHostFace, public detail::GuiHost2Face {
public:
    using Calls = std::vector<GuiHostCall>;

    RecordingGuiHost() = default;
    RecordingGuiHost(const RecordingGuiHost&) = delete;
    RecordingGuiHost& operator=(const RecordingGuiHost&) = delete;

    // IMpUnknown answers IGuiHost2 when offered, else IGuiHost; nothing when neither is.
    int32_t queryInterface(const gmpi::MpGuid& iid, void** out) override;
    int32_t addRef() override { return ++refCount_; }
    int32_t release() override { return --refCount_; }

    gmpi::IMpUnknown* unknown() { return static_cast<gmpi::IGuiHost2*>(this); }

    // A snapshot of the calls so far, in the order they arrived.
    Calls calls() const;
    // Pin values sent for one pin, in order.
    Calls valuesFor(int32_t pin) const;
    size_t callCount() const;
    void clear();
    // The identifiers asked for with queryInterface, in order.
    std::vector<gmpi::MpGuid> queries() const;
    int32_t refCount() const { return refCount_; }

    // Waits until done(calls) holds or the timeout passes; answers done's last result.
    bool waitFor(const std::function<bool(const Calls&)>& done, std::chrono::milliseconds timeout) const;

    // Set before the GUI is attached.
    bool offerGuiHost = true;
    bool offerGuiHost2 = true;
    // Called after each call has been recorded, outside the lock, in the caller's
    // thread (e.g. to feed a value back into the GUI, as a host relaying it would).
    std::function<void(const GuiHostCall&)> onCall;
    // The resources and files findResourcePath and openFile serve (none unless a test
    // registers them). [UI thread] only.
    HostFiles files;

private:
    HostFiles& hostFiles() override { return files; }
    int32_t record(GuiHostCall::Kind kind, GuiHostCall::Face face, int32_t pin, int32_t size, const void* data,
                   int32_t voice) override;

    std::atomic<int32_t> refCount_{1};
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    Calls calls_;
    std::vector<gmpi::MpGuid> queries_;
};

}  // namespace kvx_test
