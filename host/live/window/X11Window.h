// X11Window: the Window on an X display through Xlib, drawn through Cairo's xlib surface.
//
// The display is the one DISPLAY names; without one (or when it cannot be opened) the
// constructor throws NoDisplayError saying so and naming xvfb-run. Xlib's own reactions to
// errors (printing and ending the process) are replaced: a protocol error is remembered
// and ignored, and a connection that breaks makes dispatch() throw WindowLostError.
//
// The main window destroyed by another program counts as closed (closeRequested).
//
// Key auto-repeat is detectable (a held key gives repeated presses, marked as such, and
// one release). Pointer events are compressed: of consecutive motions only the last is
// handed on, as a host that keeps up at the display's rate does.
//
// [UI thread]
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "Window.h"

typedef struct _XDisplay Display;
typedef union _XEvent XEvent;
typedef struct _cairo_surface cairo_surface_t;

namespace kvxhost::live {

class X11Window final : public Window {
public:
    // Throws NoDisplayError.
    X11Window();
    // Throws NoDisplayError as the constructor would, opening nothing that stays: a command
    // asks before it connects to anything else (an audio server) that the window needs.
    static void checkDisplay();
    ~X11Window() override;
    X11Window(const X11Window&) = delete;
    X11Window& operator=(const X11Window&) = delete;

    void open(int32_t width, int32_t height, const std::string& title) override;
    void setTitle(const std::string& title) override;
    void present(const graphics::Canvas& frame, const PixelRect& area) override;
    int descriptor() const override;
    bool queued() const override;
    void dispatch(WindowHandler& handler) override;
    void holdPointer(bool hold) override;
    std::unique_ptr<PopupWindow> openPopup(const PixelRect& onScreen, bool grab) override;
    PixelRect screenPlace() const override;
    PixelRect screen() const override;
    double refreshRate() const override { return 60.0; }
    uint64_t nativeId() const override { return window_; }

    class Popup;

private:
    void handle(const XEvent& event, WindowHandler& handler);
    Popup* popupOf(unsigned long window) const;
    void mustBeAlive() const;

    Display* display_ = nullptr;
    unsigned long window_ = 0;
    cairo_surface_t* surface_ = nullptr;
    unsigned long deleteAtom_ = 0;
    bool holding_ = false;
    bool destroyed_ = false;           // by another program: closed, drawn into no more
    std::set<unsigned int> heldKeys_;  // key codes pressed and not released: later presses repeat
    std::vector<Popup*> popups_;       // open, oldest first; each removes itself when closed
};

}  // namespace kvxhost::live
