// A library built only for the validator's tests: each module breaks one rule, so the
// tests can see `kvxhost validate` find and name each fault. Never install or ship it.
#include <signal.h>

#include <atomic>
#include <limits>
#include <mutex>
#include <vector>

#include "AudioPins.h"
#include "GuiRegistration.h"
#include "InterfaceIds.h"
#include "KvGuiInvisibleBase.h"
#include "MpBase2.h"
#include "MpGuiPin.h"
#include "ProcessorRegistration.h"
#include "RefCounted.h"

using namespace gmpi_sdk;

namespace {

// Audio in (0) to audio out (1); each fault overrides one step.
class PassThrough : public MpBase2 {
public:
    PassThrough() {
        registerPin(in_);
        registerPin(out_);
        setProcessRoutine(&PassThrough::process);
        forceSleep(false);
    }

protected:
    void process(int32_t count) {
        // A host need not bind every buffer; modules that break that rule say so below.
        if (checksBuffers() && (in_.getBuffer() == nullptr || out_.getBuffer() == nullptr)) return;
        const float* in = in_.getBuffer() + blockPosition();
        float* out = out_.getBuffer() + blockPosition();
        const int32_t written = samplesWritten(count);
        for (int32_t i = 0; i < written; ++i) out[i] = in[i];
        fault(count);
    }
    virtual int32_t samplesWritten(int32_t count) { return count; }
    virtual void fault(int32_t) {}
    virtual bool checksBuffers() const { return true; }
    float* output() { return out_.getBuffer() + blockPosition(); }

private:
    AudioInPin in_;
    AudioOutPin out_;
};

struct AllocatesInRunBlock final : PassThrough {
    void fault(int32_t count) override {
        std::vector<float> scratch(static_cast<size_t>(count));
        sink = scratch.data();
    }
    float* volatile sink = nullptr;
};

struct LocksInRunBlock final : PassThrough {
    void fault(int32_t) override { std::lock_guard<std::mutex> lock(mutex); }
    std::mutex mutex;
};

struct WritesPastBlock final : PassThrough {
    void fault(int32_t count) override { output()[count] = 0.25f; }
};

// Streams, but writes only the first half of each run of samples.
struct LeavesOutputUnwritten final : PassThrough {
    int32_t samplesWritten(int32_t count) override { return count / 2; }
};

struct NanFromFiniteInput final : PassThrough {
    void fault(int32_t count) override { output()[count - 1] = std::numeric_limits<float>::quiet_NaN(); }
};

struct CrashesAt17 final : PassThrough {
    void fault(int32_t count) override {
        if (count == 17) raise(SIGSEGV);
    }
};

struct HangsAt2027 final : PassThrough {
    void fault(int32_t count) override {
        while (count == 2027) spin.fetch_add(1, std::memory_order_relaxed);
    }
    std::atomic<int64_t> spin{0};
};

// Takes every buffer to be bound: run without them, it writes through a null pointer.
struct NeedsEveryBuffer final : PassThrough {
    bool checksBuffers() const override { return false; }
};

// Keeps the buffers it was given when the host rebinds one to null, and goes on writing
// into the old one.
struct IgnoresNullBuffer final : PassThrough {
    int32_t bindBuffer(int32_t pin, float* buffer) noexcept override {
        if (buffer == nullptr) return gmpi::RESULT_OK;
        return PassThrough::bindBuffer(pin, buffer);
    }
};

// Described with a second audio output (pin 2) that it does not have.
struct RefusesDescribedPin final : PassThrough {};

struct LeaksHostReference final : PassThrough {
    int32_t attachHost(gmpi::IMpUnknown* host) noexcept override {
        void* extra = nullptr;
        host->queryInterface(gmpi::MP_IID_PROCESSOR_HOST, &extra);  // never released
        return PassThrough::attachHost(host);
    }
};

// Refuses unknown identifiers without clearing the out-pointer.
struct KeepsOutPointer final : PassThrough {
    int32_t queryInterface(const gmpi::MpGuid& iid, void** out) noexcept override {
        if (iid == gmpi::MP_IID_UNKNOWN || iid == gmpi::MP_IID_PLUGIN || iid == gmpi::MP_IID_PLUGIN2 ||
            iid == gmpi::MP_IID_LEGACY_INITIALIZATION)
            return PassThrough::queryInterface(iid, out);
        return gmpi::RESULT_UNSUPPORTED;
    }
};

// A GUI that takes values for any pin index, described with one pin.
class AcceptsAnyPinGui final : public RefCounted<KvGuiInvisibleBase> {
public:
    AcceptsAnyPinGui() { registerGuiPin(value_); }
    int32_t receivePinValue(int32_t pin, int32_t voice, int32_t size, const void* data) noexcept override {
        if (pin != 0) return gmpi::RESULT_OK;
        return KvGuiInvisibleBase::receivePinValue(pin, voice, size, data);
    }

private:
    MpGuiPin<float> value_;
};

[[maybe_unused]] const bool registered[] = {
    registerProcessor<AllocatesInRunBlock>(u"AllocatesInRunBlock"),
    registerProcessor<LocksInRunBlock>(u"LocksInRunBlock"),
    registerProcessor<WritesPastBlock>(u"WritesPastBlock"),
    registerProcessor<LeavesOutputUnwritten>(u"LeavesOutputUnwritten"),
    registerProcessor<NanFromFiniteInput>(u"NanFromFiniteInput"),
    registerProcessor<CrashesAt17>(u"CrashesAt17"),
    registerProcessor<HangsAt2027>(u"HangsAt2027"),
    registerProcessor<RefusesDescribedPin>(u"RefusesDescribedPin"),
    registerProcessor<LeaksHostReference>(u"LeaksHostReference"),
    registerProcessor<KeepsOutPointer>(u"KeepsOutPointer"),
    registerProcessor<NeedsEveryBuffer>(u"NeedsEveryBuffer"),
    registerProcessor<IgnoresNullBuffer>(u"IgnoresNullBuffer"),
    registerGui<AcceptsAnyPinGui>(u"AcceptsAnyPin"),
};

}  // namespace
