// The notification callback a GUI pin owns: calls one member function of its GUI
// with the voice when the host announces the pin (pinUpdated).
//
// The template is over the GUI interface the object is reached through, so the same
// pins serve both GUI generations: IGuiPinCallback<gmpi::IMpUserInterface2B> for
// MpGuiBase2, IGuiPinCallback<gmpi::IMpUserInterface> for the legacy base.
#pragma once

#include <cstdint>

namespace gmpi_sdk {

/// A handler of a GUI class of interface Interface: called with the voice.
template <class Interface>
using GuiPinHandler = void (Interface::*)(int32_t voice);

/// A GUI pin's handler, as the pin owns it. [UI thread]
class IGuiPinCallbackImpl {
public:
    IGuiPinCallbackImpl() = default;
    IGuiPinCallbackImpl(const IGuiPinCallbackImpl&) = delete;
    IGuiPinCallbackImpl& operator=(const IGuiPinCallbackImpl&) = delete;
    virtual ~IGuiPinCallbackImpl() = default;

    /// [UI thread] may throw what the handler throws.
    virtual void invoke(int32_t voice) = 0;
};

/// A handler bound to its GUI object. [UI thread]
template <class Interface>
class IGuiPinCallback final : public IGuiPinCallbackImpl {
public:
    /// gui is not owned: the pin that owns this callback is a member of gui.
    IGuiPinCallback(Interface* gui, GuiPinHandler<Interface> handler) noexcept : gui_(gui), handler_(handler) {}

    void invoke(int32_t voice) override { (gui_->*handler_)(voice); }

private:
    Interface* gui_;
    GuiPinHandler<Interface> handler_;
};

}  // namespace gmpi_sdk
