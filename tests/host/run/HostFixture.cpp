// A library built only for the engine's tests: modules that make the host's own paths
// visible. Never install or ship it.
//   Echo             sends every MIDI message it receives on, whole, at the same sample,
//                    so that messages longer than a TimedEvent holds inline cross the
//                    engine twice (into Echo, and out of it to what it is connected to).
//   HoldsLastSample  writes a ramp (1, 2, ... within the block) and asks to sleep after
//                    every run, so that what the host holds while it sleeps shows.
//   LaysOut          a drawn GUI: asks for the width on its Width input (30 at first)
//                    and a layout pass whenever it changes, sends the width of every
//                    rectangle it is arranged in on Arranged, and keeps one reference
//                    to the graphics host that it never gives back.
//   FailsToRender    a drawn GUI whose render answers a failure while its Fail input
//                    is true (and draws nothing).
#include "AudioPins.h"
#include "GuiRegistration.h"
#include "InterfaceIds.h"
#include "MidiPins.h"
#include "MpBase2.h"
#include "MpGuiGfxBase.h"
#include "MpGuiPin.h"
#include "ProcessorRegistration.h"

using namespace gmpi_sdk;

namespace {

class Echo final : public MpBase2 {
public:
    Echo() {
        registerPin(in_);
        registerPin(out_);
    }
    // [audio thread]
    void onMidi(int32_t, const uint8_t* data, int32_t size) override { out_.sendMidi(data, size, -1); }

private:
    MidiInPin in_;
    MidiOutPin out_;
};

class HoldsLastSample final : public MpBase2 {
public:
    HoldsLastSample() {
        registerPin(out_);
        setProcessRoutine(&HoldsLastSample::subProcess);
        forceSleep(false);
    }
    // [audio thread]
    void subProcess(int32_t count) {
        float* out = out_.getBuffer();
        if (out == nullptr) return;
        for (int32_t i = 0; i < count; ++i) out[blockPosition() + i] = static_cast<float>(blockPosition() + i + 1);
        if (gmpi::IProcessorHost* const processorHost = host()) processorHost->requestSleep();
    }

private:
    AudioOutPin out_;
};

class LaysOut final : public gmpi_gui::MpGuiGfxBase {
public:
    LaysOut() {
        registerGuiPin(width_, &LaysOut::onWidth);
        registerGuiPin(arranged_);
    }
    int32_t attachHost(gmpi::IMpUnknown* host) noexcept override {
        host->queryInterface(gmpi::MP_IID_GRAPHICS_HOST, reinterpret_cast<void**>(&kept_));
        return MpGuiGfxBase::attachHost(host);
    }
    int32_t measure(Size, Size* desired) noexcept override {
        *desired = {width_.getValue() > 0.0f ? width_.getValue() : 30.0f, 20.0f};
        return gmpi::RESULT_OK;
    }
    int32_t arrange(const Rect* rect) noexcept override {
        arranged_ = rect->right - rect->left;
        return MpGuiGfxBase::arrange(rect);
    }
    int32_t onPointerUp(int32_t, Point) noexcept override { return gmpi::RESULT_OK; }

private:
    void onWidth(int32_t) {
        if (gmpi::IGraphicsHost* graphics = getGraphicsHost()) graphics->requestLayout();
    }

    gmpi::IGraphicsHost* kept_ = nullptr;  // never released
    MpGuiPin<float> width_;
    MpGuiPin<float> arranged_;
};

// A drawn GUI whose render fails while its Fail input is true, and draws nothing otherwise.
class FailsToRender final : public gmpi_gui::MpGuiGfxBase {
public:
    FailsToRender() { registerGuiPin(fail_); }
    int32_t render(gmpi::IMpUnknown*) noexcept override {
        return fail_.getValue() ? gmpi::RESULT_FAIL : gmpi::RESULT_OK;
    }
    int32_t onPointerUp(int32_t, Point) noexcept override { return gmpi::RESULT_OK; }

private:
    MpGuiPin<bool> fail_;
};

[[maybe_unused]] const bool registered[] = {
    registerProcessor<Echo>(u"Echo"),
    registerProcessor<HoldsLastSample>(u"HoldsLastSample"),
    registerGui<LaysOut>(u"LaysOut"),
    registerGui<FailsToRender>(u"FailsToRender"),
};

}  // namespace
