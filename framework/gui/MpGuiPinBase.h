// MpGuiPinBase: one GUI pin, addressed by the host only by its index. Pins are plain
// members of the GUI class and registered in its constructor (GuiPinOwner); they live
// exactly as long as the GUI. A pin is not thread-safe: modules that touch pins from
// worker threads serialise those accesses themselves.
#pragma once

#include <cstdint>
#include <memory>

#include "IGuiPinCallback.h"
#include "PinDatatype.h"

namespace gmpi_sdk {

class GuiPinOwner;

/// The base of every GUI pin: its index, owner and handler. Not thread-safe.
class MpGuiPinBase {
public:
    /// [UI thread] A pin is made with its GUI, never copied.
    MpGuiPinBase() = default;
    MpGuiPinBase(const MpGuiPinBase&) = delete;
    MpGuiPinBase& operator=(const MpGuiPinBase&) = delete;
    virtual ~MpGuiPinBase();

    /// [UI thread] Takes a value delivered by the host; true when the stored value was replaced.
    /// Never reads more than size bytes at data and never writes past the value.
    /// The caller has checked that size >= 0 and that data is not null when size > 0.
    virtual bool storeRawValue(int32_t voice, int32_t size, const void* data) = 0;
    virtual int32_t getDatatype() const = 0;  ///< a gmpi::PinDatatype

    /// [UI thread] The pin's index, as the description numbers it; -1 before registration.
    int32_t getIndex() const noexcept { return index_; }
    /// [UI thread] The GUI the pin was registered with; null before registration.
    GuiPinOwner* getOwner() const noexcept { return owner_; }
    /// [UI thread] The handler called on pinUpdated; null for none.
    IGuiPinCallbackImpl* getCallback() const noexcept { return callback_.get(); }

    /// [UI thread] Set once, by the owner's registration. The pin owns the callback (may be null).
    void attach(int32_t index, GuiPinOwner* owner, std::unique_ptr<IGuiPinCallbackImpl> callback) noexcept;

protected:
    /// [UI thread] Sends size bytes at data as this pin's value with voice 0, through the owner.
    /// Does nothing for a pin that is not registered.
    void transmit(int32_t size, const void* data) const;

private:
    int32_t index_ = -1;
    GuiPinOwner* owner_ = nullptr;
    std::unique_ptr<IGuiPinCallbackImpl> callback_;
};

}  // namespace gmpi_sdk
