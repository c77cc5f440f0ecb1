// MpPluginBase: the host-facing side of every processor instance: its interface faces,
// reference count (RefCounted), host binding, pin registry and buffer binding. Block
// processing lives in MpBase2, which every module derives from.
//
// The faces IMpPlugin and IMpPlugin2 share one implementation of each operation
// except guiMessage: each face has its own default, and each default hands over to
// the other face's under a guard, so a module overriding neither answers 0 and a
// module overriding one is reached through both.
#pragma once

#include <cstdint>
#include <vector>

#include "HostInterfaces.h"
#include "IMpPlugin.h"
#include "RefCounted.h"
#include "RefPtr.h"
#include "TimedEvent.h"

namespace gmpi_sdk {

class MpPinBase;
class MpPluginBase;

/// A module's event handler for one pin, bound to the owning module. Null means none.
using PinHandler = void (MpPluginBase::*)(const gmpi::TimedEvent* event);

namespace detail {
/// These two adapters route each face's guiMessage slot to a differently named
/// virtual, so that the two faces can keep separate defaults.
struct PluginFace : gmpi::IMpPlugin {
    int32_t guiMessage(int32_t id, int32_t size, const void* data) noexcept final {
        return onGuiMessage(id, size, data);
    }
    virtual int32_t onGuiMessage(int32_t id, int32_t size, const void* data) noexcept = 0;

protected:
    ~PluginFace() = default;
};
struct Plugin2Face : gmpi::IMpPlugin2 {
    int32_t guiMessage(int32_t id, int32_t size, const void* data) noexcept final {
        return onGuiMessage2(id, size, data);
    }
    virtual int32_t onGuiMessage2(int32_t id, int32_t size, const void* data) noexcept = 0;

protected:
    ~Plugin2Face() = default;
};
/// Every face of a processor instance, the primary one first.
struct PluginFaces : PluginFace, Plugin2Face, gmpi::IoldSchoolInitialisation, gmpi::IMpLegacyInitialization {
protected:
    ~PluginFaces() = default;
};
}  // namespace detail

/// The host-facing half of every processor: its interface faces, reference count, host
/// binding, pins and buffers. Modules derive from MpBase2, which derives from it.
class MpPluginBase : public RefCounted<detail::PluginFaces> {
public:
    /// Whether the instance may sleep: when its inputs are static (AUTO), never, or always.
    enum SleepMode : int32_t { SLEEP_AUTO = -1, SLEEP_NEVER = 0, SLEEP_ALLOWED = 1 };

    /// [creating thread] Modules register their pins in their own constructor.
    MpPluginBase() = default;
    /// [any thread] Gives back the host references; runs at the last release.
    ~MpPluginBase() override;

    /// [any thread] IMpUnknown, reached through every face; addRef and release come from RefCounted.
    int32_t queryInterface(const gmpi::MpGuid& iid, void** out) noexcept override;

    /// One implementation each, shared by every face that has the slot.
    int32_t attachHost(gmpi::IMpUnknown* host) noexcept override;      ///< [creating thread]
    int32_t activate() noexcept override;                              ///< [audio thread] modules call the base first
    int32_t bindBuffer(int32_t pin, float* buffer) noexcept override;  ///< [audio thread]

    /// guiMessage defaults of the primary face and of the IMpPlugin2 face.
    /// A module overrides onGuiMessage. [audio thread, between blocks] 1 taken, 0 not.
    int32_t onGuiMessage(int32_t id, int32_t size, const void* data) noexcept override;
    /// [audio thread, between blocks] The second face's default: hands over to onGuiMessage.
    int32_t onGuiMessage2(int32_t id, int32_t size, const void* data) noexcept override;

    /// [audio thread] A MIDI message of a MIDI input without a handler of its own.
    virtual void onMidi(int32_t pin, const uint8_t* data, int32_t size);
    /// [audio thread] Hands a MIDI input's bytes to onMidi; override to split them otherwise.
    virtual void dispatchMidi(int32_t pin, const uint8_t* data, int32_t size);
    /// [audio thread] Once at each instant at which any input changed, after the pins'
    /// handlers; updatedNow() tells which.
    virtual void pinsChanged() {}
    /// [audio thread] At the first block: sends every output's initial value and state.
    virtual void sendInitialOutputs();

    /// [audio thread] The bound host, null before attachHost or when the host lacks
    /// IProcessorHost. The base's state below is for modules and pins to read.
    gmpi::IProcessorHost* host() const noexcept { return host_.get(); }
    /// [audio thread] Where the process routine starts in the block's buffers.
    int32_t blockPosition() const noexcept { return blockPosition_; }
    /// [audio thread] Samples left before a static instance may sleep.
    int32_t sleepCountdown() const noexcept { return sleepCountdown_; }
    /// [audio thread] A SleepMode.
    int32_t sleepMode() const noexcept { return sleepMode_; }
    /// [audio thread] How many audio pins are streaming.
    int32_t streamingPinCount() const noexcept { return streamingPinCount_; }

    /// [audio thread] Asks the host each call; 44100 when no host answers.
    float sampleRate() const;

    /// [audio thread] The MIDI input default handler: forwards the event's bytes to dispatchMidi.
    void forwardMidi(const gmpi::TimedEvent* event);

protected:
    /// [creating thread] Registers a pin at the next index. Call in the constructor, once
    /// per pin, with the pin's handler when it has one.
    void registerPin(MpPinBase& pin, PinHandler handler = nullptr);
    /// [creating thread] As above, with a handler of the module's own class.
    template <class Module>
    void registerPin(MpPinBase& pin, void (Module::*handler)(const gmpi::TimedEvent*)) {
        registerPin(pin, static_cast<PinHandler>(handler));
    }

    /// [audio thread] Null for an index no pin has. Never allocates.
    MpPinBase* pinAt(int32_t index) const noexcept {
        return index >= 0 && static_cast<size_t>(index) < pins_.size() ? pins_[static_cast<size_t>(index)] : nullptr;
    }
    /// [audio thread] Every pin, by index.
    const std::vector<MpPinBase*>& pins() const noexcept { return pins_; }

private:
    /// Block processing (MpBase2) and the pins keep the state below; module code reads it
    /// through the accessors above and cannot change it behind their backs.
    friend class MpBase2;
    friend class MpPinBase;

    /// Counts the pins that stream; audio pins call it whenever their flag flips.
    virtual void streamingChanged(bool streaming);
    void setSleepCountdown(int32_t samples) noexcept { sleepCountdown_ = samples; }
    void raiseSleepCountdown(int32_t atLeast) noexcept {
        if (sleepCountdown_ < atLeast) sleepCountdown_ = atLeast;
    }

    /// Each query hands out a reference; both are given back by the destructor.
    RefPtr<gmpi::IProcessorHost2> host2_;
    RefPtr<gmpi::IProcessorHost> host_;
    int32_t blockPosition_ = 0;
    int32_t sleepCountdown_ = 0;
    int32_t streamingPinCount_ = 0;
    int32_t sleepMode_ = SLEEP_AUTO;
    bool atBlockEnd_ = true;
    /// Pins are only ever registered at the next index, so the registry is a vector
    /// indexed by pin index: lookups in runBlock are one bounds check and a load.
    std::vector<MpPinBase*> pins_;
    bool guiMessageGuard_ = false;
};

}  // namespace gmpi_sdk
