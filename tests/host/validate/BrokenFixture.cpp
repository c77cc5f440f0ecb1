// A library built only for the validator's tests: each module breaks one rule, so the
// tests can see `kvxhost validate` find and name each fault. Never install or ship it.
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#if defined(__x86_64__)
#include <xmmintrin.h>
#endif

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <vector>

#include "AudioPins.h"
#include "DrawingInterfaces.h"
#include "GuiRegistration.h"
#include "InterfaceIds.h"
#include "KvGuiInvisibleBase.h"
#include "MpBase2.h"
#include "MpCompletionHandler.h"
#include "MpControlPin.h"
#include "MpGuiGfxBase.h"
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

// The floating-point control word, where the fixtures change it.
uint32_t floatControl() {
#if defined(__x86_64__)
    return _mm_getcsr();
#else
    return 0;
#endif
}
void setFloatControl([[maybe_unused]] uint32_t control) {
#if defined(__x86_64__)
    _mm_setcsr(control);
#endif
}
constexpr uint32_t flushToZero = 0x8040u;  // FTZ and DAZ

// A feedback filter that turns flushing to zero off for its own work (and back on when it
// returns), so its state is never flushed: in silence its tail decays into the subnormals,
// and rounding keeps it at the smallest one for ever, on its output.
struct WritesSubnormals final : PassThrough {
    void fault(int32_t count) override {
        const uint32_t own = floatControl();
        setFloatControl(own & ~flushToZero);
        float* out = output();
        for (int32_t i = 0; i < count; ++i) out[i] = state = out[i] + 0.9f * state;
        setFloatControl(own);
    }
    float state = 0.0f;
};

// Turns flushing to zero off and leaves it so: every module after it in the host's block
// runs without it.
struct LeavesFlushToZeroOff final : PassThrough {
    void fault(int32_t) override { setFloatControl(floatControl() & ~flushToZero); }
};

// A filter that pays for subnormal samples: ten times its work on each. It tells them by
// their bits, as code that treats them apart does, so flushing does not spare it.
struct SlowsOnSubnormals final : PassThrough {
    void fault(int32_t count) override {
        const float* out = output();
        for (int32_t i = 0; i < count; ++i) {
            uint32_t bits;
            std::memcpy(&bits, &out[i], 4);
            const int work = (bits & 0x7F800000u) == 0 && (bits & 0x007FFFFFu) != 0 ? 400 : 40;
            float x = state;
            for (int k = 0; k < work; ++k) x = x * 0.999f + 0.001f;
            state = x;
        }
    }
    volatile float state = 0.5f;
};

// What every check must pass: Out is In times Gain (1 until a value comes), a multiplication
// that on some CPUs costs a hundred times as much on a subnormal sample unless the host
// flushes them. Written as the module template is.
class GainOfOne final : public MpBase2 {
public:
    GainOfOne() {
        registerPin(in_);
        registerPin(out_);
        registerPin(gain_);
        gain_.setValueRaw(1.0f);
        setProcessRoutine(&GainOfOne::process);
    }
    void pinsChanged() override {
        setProcessRoutine(&GainOfOne::process);
        out_.changeStreaming(in_.isStreaming(), -1);
    }

private:
    void process(int32_t count) {
        const float* in = in_.getBuffer();
        float* out = out_.getBuffer();
        if (in == nullptr || out == nullptr) return;
        const int32_t at = blockPosition();
        const float gain = gain_.getValue();
        for (int32_t i = at; i < at + count; ++i) out[i] = in[i] * gain;
    }

    AudioInPin in_;
    AudioOutPin out_;
    FloatInPin gain_;
};

// Takes a microsecond for each sample, whatever the block.
struct OverBudget final : PassThrough {
    void fault(int32_t count) override {
        const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(count);
        while (std::chrono::steady_clock::now() < until) spin.fetch_add(1, std::memory_order_relaxed);
    }
    std::atomic<int64_t> spin{0};
};

// Logs from the audio thread: a write(), which no allocation or lock hook sees.
struct WritesInRunBlock final : PassThrough {
    void fault(int32_t) override { written += ::write(STDERR_FILENO, "", 0); }
    volatile ssize_t written = 0;
};

// Waits a microsecond on the audio thread now and then, as for a worker to catch up.
struct SleepsInRunBlock final : PassThrough {
    void fault(int32_t) override {
        if (blocks++ % 64 != 0) return;
        const timespec wait{0, 1000};
        ::nanosleep(&wait, nullptr);
    }
    int64_t blocks = 0;
};

// System calls a real-time thread must not make, each made every block without waiting (so
// the module runs on): the watch denies all but the few it allows, so none of these passes.
// A lock's wait on a memory file of its own.
struct WaitsOnAFileLock final : PassThrough {
    WaitsOnAFileLock() : fd_(static_cast<int>(::syscall(SYS_memfd_create, "kvx-fixture", 0))) {}
    ~WaitsOnAFileLock() override {
        if (fd_ >= 0) ::close(fd_);
    }
    void fault(int32_t) override {
        struct flock lock {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        lock.l_len = 1;
        ::fcntl(fd_, F_SETLKW, &lock);
    }
    int fd_;
};

// A System V semaphore operation (on no semaphore: refused, but made).
struct UsesASemaphore final : PassThrough {
    void fault(int32_t) override { ::syscall(SYS_semop, -1, nullptr, 0); }
};

// Waits for a signal, for no time.
struct WaitsForASignal final : PassThrough {
    void fault(int32_t) override {
        sigset_t none;
        sigemptyset(&none);
        const timespec zero{0, 0};
        ::sigtimedwait(&none, nullptr, &zero);
    }
};

// Submits to an io_uring (none: refused, but made).
struct EntersAnIoUring final : PassThrough {
    void fault(int32_t) override { ::syscall(SYS_io_uring_enter, -1, 0, 0, 0, nullptr, 0); }
};

// Lists a folder it opened when it was made.
struct ReadsAFolder final : PassThrough {
    ReadsAFolder() : fd_(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}
    ~ReadsAFolder() override {
        if (fd_ >= 0) ::close(fd_);
    }
    void fault(int32_t) override {
        alignas(8) char entries[256];
        ::syscall(SYS_getdents64, fd_, entries, sizeof entries);
    }
    int fd_;
};

// Starts a process now and then, which ends at once.
struct ForksInRunBlock final : PassThrough {
    void fault(int32_t) override {
        if (blocks_++ % 64 != 0) return;
        const pid_t pid = ::fork();
        if (pid == 0) _exit(0);
        if (pid > 0) ::waitpid(pid, nullptr, 0);
    }
    int64_t blocks_ = 0;
};

// Removes a file (that is not there).
struct RemovesAFile final : PassThrough {
    void fault(int32_t) override { ::unlink("/nonexistent/kvx-validate-fixture"); }
};

// Tells the kernel how it will use a page of its own.
struct AdvisesTheKernel final : PassThrough {
    void fault(int32_t) override { ::madvise(page_, sizeof page_, MADV_WILLNEED); }
    alignas(4096) char page_[4096] = {};
};

// Asks for its process id the 32-bit way (int 0x80), which another architecture's filter
// would have let through.
struct CallsAs32Bit final : PassThrough {
    void fault(int32_t) override {
#if defined(__x86_64__)
        long result = 20;  // getpid, as i386 numbers it
        asm volatile("int $0x80" : "+a"(result) : : "memory");
        sink = result;
#endif
    }
    volatile long sink = 0;
};

// Writes on standard error after a call into its host in the same block: the host pauses
// the watch for its own work, and what comes after is the module's again.
struct WritesAfterAHostCall final : PassThrough {
    void fault(int32_t) override {
        if (gmpi::IProcessorHost* h = host()) h->sendGuiMessage(7, 0, nullptr);
        written += ::write(STDERR_FILENO, "", 0);
    }
    volatile ssize_t written = 0;
};

// Answers each message from the GUI with the same bytes at its next block, but keeps one
// waiting message only: when the GUI sends faster than blocks run, the older are lost.
struct LosesMessagesUnderLoad final : PassThrough {
    int32_t onGuiMessage(int32_t id, int32_t size, const void* data) noexcept override {
        if (size < 0 || size > static_cast<int32_t>(sizeof waiting_) || (size > 0 && data == nullptr)) return 0;
        waitingId_ = id;
        waitingSize_ = size;
        if (size > 0) std::memcpy(waiting_, data, static_cast<size_t>(size));
        hasWaiting_ = true;
        return 1;
    }
    void fault(int32_t) override {
        if (!hasWaiting_) return;
        hasWaiting_ = false;
        if (gmpi::IProcessorHost* h = host()) answered_ += h->sendGuiMessage(waitingId_, waitingSize_, waiting_) == 0;
    }
    uint8_t waiting_[64] = {};
    int32_t waitingId_ = 0;
    int32_t waitingSize_ = 0;
    bool hasWaiting_ = false;
    int64_t answered_ = 0;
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

// Drawn GUIs, each breaking one rule of the graphics checks. Pin 0 is a float output.
// A press with the primary flag takes the pointer and its release gives it back.
class Drawn : public gmpi_gui::MpGuiGfxBase {
public:
    Drawn() { registerGuiPin(value_); }
    int32_t onPointerDown(int32_t flags, Point) noexcept override {
        if ((flags & gmpi_gui_api::pointerPrimary) != 0) setCapture();
        return gmpi::RESULT_OK;
    }
    int32_t onPointerUp(int32_t, Point) noexcept override {
        if (isCaptured()) releaseCapture();
        return gmpi::RESULT_OK;
    }

protected:
    MpGuiPin<float> value_;
};

// Refuses one of the four graphics identifiers.
struct RefusesAGraphicsIdentifier final : Drawn {
    int32_t queryInterface(const gmpi::MpGuid& iid, void** out) noexcept override {
        if (iid == gmpi::MP_IID_GRAPHICS3) {
            *out = nullptr;
            return gmpi::RESULT_UNSUPPORTED;
        }
        return Drawn::queryInterface(iid, out);
    }
};

// Fills its rectangle with a brush it keeps at 1 x 1, and leaves a clip pushed when it
// is more than 10000 wide.
struct LeaksInRender final : Drawn {
    int32_t render(gmpi::IMpUnknown* object) noexcept override {
        gmpi_gui_api::IDrawingContext* context = nullptr;
        object->queryInterface(gmpi::MP_IID_DRAWING_CONTEXT, reinterpret_cast<void**>(&context));
        if (context == nullptr) return gmpi::RESULT_OK;
        const Rect& r = layoutRect();
        const float width = r.right - r.left, height = r.bottom - r.top;
        const gmpi_gui_api::Color grey{0.5f, 0.5f, 0.5f, 1.0f};
        gmpi_gui_api::ISolidColorBrush* brush = nullptr;
        context->createSolidColorBrush(&grey, &brush);
        const Rect area{0.0f, 0.0f, width, height};
        if (width > 10000.0f) context->pushAxisAlignedClip(&area);
        context->fillRectangle(&area, brush);
        if (brush != nullptr && !(width == 1.0f && height == 1.0f)) brush->release();
        context->release();
        return gmpi::RESULT_OK;
    }
};

// Fills its rectangle in grey with a brush made by the context given, or by a
// subclass's choice of colour and area.
struct FillsInRender : Drawn {
    int32_t render(gmpi::IMpUnknown* object) noexcept override {
        RefPtr<gmpi_gui_api::IDrawingContext> context;
        object->queryInterface(gmpi::MP_IID_DRAWING_CONTEXT, context.put());
        if (!context) return gmpi::RESULT_OK;
        const Rect& r = layoutRect();
        const Rect area = fillArea(r.right - r.left, r.bottom - r.top);
        const gmpi_gui_api::Color colour = fillColour();
        RefPtr<gmpi_gui_api::ISolidColorBrush> brush;
        context->createSolidColorBrush(&colour, reinterpret_cast<gmpi_gui_api::ISolidColorBrush**>(brush.put()));
        context->fillRectangle(&area, brush.get());
        kept(brush);
        return gmpi::RESULT_OK;
    }
    virtual Rect fillArea(float width, float height) { return {0.0f, 0.0f, width, height}; }
    virtual gmpi_gui_api::Color fillColour() { return {0.5f, 0.5f, 0.5f, 1.0f}; }
    virtual void kept(const RefPtr<gmpi_gui_api::ISolidColorBrush>&) {}
};

// A drop shadow two units right of and below its rectangle, outside it.
struct DrawsOutsideItsRectangle final : FillsInRender {
    Rect fillArea(float width, float height) override { return {2.0f, 2.0f, width + 2.0f, height + 2.0f}; }
};

// A colour that changes with each render, as if it animated without being asked to.
struct DrawsDifferentlyEachTime final : FillsInRender {
    gmpi_gui_api::Color fillColour() override {
        renders_ = (renders_ + 1) % 8;
        return {static_cast<float>(renders_) / 8.0f, 0.25f, 0.5f, 1.0f};
    }
    int renders_ = 0;
};

// Keeps the brush of its first render, for the renders to come.
struct KeepsABrush final : FillsInRender {
    void kept(const RefPtr<gmpi_gui_api::ISolidColorBrush>& brush) override {
        if (!brush_) brush_ = brush;
    }
    RefPtr<gmpi_gui_api::ISolidColorBrush> brush_;
};

// Sends where a drag went, unchecked: a position that is no number goes out as NaN.
struct SendsNanOnDrag final : Drawn {
    int32_t onPointerMove(int32_t, Point point) noexcept override {
        if (!isCaptured()) return gmpi::RESULT_FAIL;
        value_ = point.x - layoutRect().left;
        return gmpi::RESULT_OK;
    }
};

// Never gives the pointer back.
struct KeepsCapture final : Drawn {
    int32_t onPointerUp(int32_t, Point) noexcept override { return gmpi::RESULT_OK; }
};

// Crashes on the largest turn of the wheel downwards.
struct CrashesOnAWheelTurn final : Drawn {
    int32_t onMouseWheel(int32_t, int32_t delta, Point) noexcept override {
        if (delta == std::numeric_limits<int32_t>::min()) raise(SIGSEGV);
        return gmpi::RESULT_OK;
    }
};

// Asks for a width per unit of height: 0 x 0 gives NaN.
struct MeasuresNan final : Drawn {
    int32_t measure(Size available, Size* desired) noexcept override {
        desired->width = available.width / available.height * 10.0f;
        desired->height = 10.0f;
        return gmpi::RESULT_OK;
    }
};

// A click opens a menu whose completion sends the chosen id on pin 0 through a host
// reference of its own, whether or not the GUI still exists.
struct ActsOnLateMenus final : Drawn {
    int32_t onPointerUp(int32_t flags, Point point) noexcept override {
        Drawn::onPointerUp(flags, point);
        gmpi::IGraphicsHost* graphics = getGraphicsHost();
        if (graphics == nullptr || getHost() == nullptr) return gmpi::RESULT_OK;
        const Rect where{0.0f, 0.0f, 120.0f, 20.0f};
        RefPtr<gmpi::IPopupMenu> menu;
        graphics->createPopupMenu(&where, reinterpret_cast<gmpi::IMpUnknown**>(menu.put()));
        if (!menu) return gmpi::RESULT_OK;
        menu->appendItem("One", 1, 0);
        const auto host = RefPtr<gmpi::IGuiHost2>::retain(getHost());
        auto* handler = new gmpi_gui::MpCompletionHandler([host, menu](int32_t result) {
            const float chosen = result == 0 ? static_cast<float>(menu->chosenItemId()) : -1.0f;
            host->transmitPinValue(0, 4, &chosen, 0);
        });
        menu->showMenu(handler);
        handler->release();
        return gmpi::RESULT_OK;
    }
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
    registerProcessor<WritesSubnormals>(u"WritesSubnormals"),
    registerProcessor<SlowsOnSubnormals>(u"SlowsOnSubnormals"),
    registerProcessor<LeavesFlushToZeroOff>(u"LeavesFlushToZeroOff"),
    registerProcessor<GainOfOne>(u"GainOfOne"),
    registerProcessor<OverBudget>(u"OverBudget"),
    registerProcessor<WritesInRunBlock>(u"WritesInRunBlock"),
    registerProcessor<SleepsInRunBlock>(u"SleepsInRunBlock"),
    registerProcessor<NeedsEveryBuffer>(u"NeedsEveryBuffer"),
    registerProcessor<IgnoresNullBuffer>(u"IgnoresNullBuffer"),
    registerProcessor<LosesMessagesUnderLoad>(u"LosesMessagesUnderLoad"),
    registerProcessor<WaitsOnAFileLock>(u"WaitsOnAFileLock"),
    registerProcessor<UsesASemaphore>(u"UsesASemaphore"),
    registerProcessor<WaitsForASignal>(u"WaitsForASignal"),
    registerProcessor<EntersAnIoUring>(u"EntersAnIoUring"),
    registerProcessor<ReadsAFolder>(u"ReadsAFolder"),
    registerProcessor<ForksInRunBlock>(u"ForksInRunBlock"),
    registerProcessor<RemovesAFile>(u"RemovesAFile"),
    registerProcessor<AdvisesTheKernel>(u"AdvisesTheKernel"),
    registerProcessor<CallsAs32Bit>(u"CallsAs32Bit"),
    registerProcessor<WritesAfterAHostCall>(u"WritesAfterAHostCall"),
    registerGui<AcceptsAnyPinGui>(u"AcceptsAnyPin"),
    registerGui<RefusesAGraphicsIdentifier>(u"RefusesAGraphicsIdentifier"),
    registerGui<LeaksInRender>(u"LeaksInRender"),
    registerGui<SendsNanOnDrag>(u"SendsNanOnDrag"),
    registerGui<KeepsCapture>(u"KeepsCapture"),
    registerGui<CrashesOnAWheelTurn>(u"CrashesOnAWheelTurn"),
    registerGui<MeasuresNan>(u"MeasuresNan"),
    registerGui<ActsOnLateMenus>(u"ActsOnLateMenus"),
    registerGui<DrawsOutsideItsRectangle>(u"DrawsOutsideItsRectangle"),
    registerGui<DrawsDifferentlyEachTime>(u"DrawsDifferentlyEachTime"),
    registerGui<KeepsABrush>(u"KeepsABrush"),
};

}  // namespace
