// The host objects the validator hands to instances. Besides answering as a host
// must, they check what the instance does with them: every call names a described pin
// with a value of the right size, comes from the right thread at the right time, and
// every reference taken is given back (the shared host objects count them).
//
// Problems found inside a callback are kept here and collected by the check that
// drives the instance (takeFailures). Callbacks from the audio thread pause the
// real-time and system call watches while they record: the host's own bookkeeping is
// not the library's.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "GuiHostObject.h"
#include "HostFiles.h"
#include "Library.h"
#include "ProcessorHostObject.h"

namespace kvxhost::validate {

// What both hosts keep of the problems they saw. Thread-safe; the lock is held only to
// append or take a text, never while calling into a library.
class HostFindings {
public:
    void add(const std::string& text);
    std::vector<std::string> take();

private:
    std::mutex mutex_;
    std::vector<std::string> texts_;
    int64_t dropped_ = 0;
};

// Where a host hands on what its instance sends to the other side of the module, when a
// check relays between processor and GUI as the application does. Called on whatever
// thread the instance called from, after the call passed the host's own checks.
class Relay {
public:
    virtual void relayValue(int32_t pin, int32_t size, const void* data) = 0;
    virtual void relayMessage(int32_t id, int32_t size, const void* data) = 0;

protected:
    ~Relay() = default;
};

class ProcessorHost final : public ProcessorHostObject {
public:
    explicit ProcessorHost(const std::vector<PinDescription>& pins);

    // Set by the driver around each call it makes on the audio thread; host calls made
    // elsewhere (another thread, or after the instance was released) are findings.
    void enterAudioCall(const char* what, int32_t count);
    void leaveAudioCall();
    void instanceReleased() { released_ = true; }

    // Last streaming state each audio output reported (absent: never reported).
    bool reportedStreaming(int32_t pin, bool unknownIs) const;
    bool takeSleepRequest() { return std::exchange(sleepRequested_, false); }
    int64_t pinValuesSent() const { return pinValues_; }

    std::string where;  // the driver's description of the current block, for findings
    HostFindings findings;
    Relay* relay = nullptr;  // set before the instance runs

private:
    int32_t onPinValue(int32_t position, int32_t pin, int32_t size, const void* data) override;
    int32_t onPinStreaming(int32_t position, int32_t pin, bool streaming) override;
    int32_t onRequestSleep() override;
    int32_t onGuiMessage(int32_t id, int32_t size, const void* data) override;

    bool checkCaller(const char* call);
    const PinDescription* pin(int32_t index) const;

    std::map<int32_t, PinDescription> pins_;
    std::map<int32_t, bool> streaming_;
    std::thread::id audioThread_;
    const char* audioCall_ = nullptr;
    int32_t count_ = 0;
    bool sleepRequested_ = false;
    bool released_ = false;
    int64_t pinValues_ = 0;
};

struct GuiPinRules {
    std::map<int32_t, PinDescription> pins;
    int32_t openFrom = -1;                                 // an open range of inputs (any index from here on), or -1
    int32_t openTo = -1;                                   // its last index, -1 when unbounded
    gmpi::PinDatatype openDatatype = gmpi::DATATYPE_BOOL;  // the datatype of those inputs
    bool accepts(int32_t index) const;
    // The datatype of a pin, or of the open range's inputs.
    gmpi::PinDatatype datatypeOf(int32_t index) const;
};

// Worker threads of a GUI may call transmitPinValue at any time: nothing here waits for
// the UI thread. A host without GUI interfaces (offerGuiHost and offerGuiHost2 false)
// shows whether a GUI refuses it cleanly. Resources and files come from files (none
// unless a check registers some, e.g. a generated skin), on the UI thread only.
class GuiHost final : public GuiHostObject {
public:
    explicit GuiHost(GuiPinRules rules);

    void instanceReleased() { released_ = true; }
    int64_t valuesSent() const { return values_; }
    int64_t valuesFromOtherThreads() const { return fromOtherThreads_; }

    int32_t findResourcePath(const char* name, const char* type, gmpi::IMpUnknown* text) noexcept override;
    int32_t openFile(const char* path, gmpi::IMpUnknown** out) noexcept override;

    HostFindings findings;
    HostFiles files;
    Relay* relay = nullptr;  // set before the GUI is created

private:
    int32_t onPinValue(GuiHostFace face, int32_t pin, int32_t size, const void* data, int32_t voice) override;
    int32_t onProcessorMessage(GuiHostFace face, int32_t id, int32_t size, const void* data) override;

    GuiPinRules rules_;
    std::thread::id uiThread_;
    std::atomic<bool> released_{false};
    std::atomic<int64_t> values_{0};
    std::atomic<int64_t> fromOtherThreads_{0};
};

// Size rules of a value on a pin of this datatype: empty when the size fits, else what
// was expected ("4 bytes", "1 or 4 bytes", ...).
std::string sizeProblem(gmpi::PinDatatype datatype, int32_t size);

}  // namespace kvxhost::validate
