// Window: what the live host asks of a window system, so that another one than X11 can be
// added without touching what draws or plays the panel (LiveWindow). One top-level window
// shows the frame the live host keeps; popups (menus, tooltips) are borderless windows
// placed by the host on the screen, above everything, that take no focus.
//
// Pixels cross as canvases (Cairo ARGB32): present() copies an area of the frame the host
// drew, so an expose needs nothing but the frame again. Events come back through a
// WindowHandler while dispatch() runs, in the window's pixels (popups: in their own).
//
// [UI thread] throughout: a window system's connection belongs to one thread.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

namespace kvxhost::graphics {
class Canvas;
}

namespace kvxhost::live {

// No display to open a window on: what() says why and what to do instead.
struct NoDisplayError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The window system broke off (the display went away): the window is of no more use.
struct WindowLostError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct PixelRect {
    int32_t x = 0, y = 0, width = 0, height = 0;
    bool empty() const { return width <= 0 || height <= 0; }
};

// Which keys were held with a pointer or key event.
struct Modifiers {
    bool shift = false, control = false, alt = false;
};

struct PointerEvent {
    enum class Kind { press, release, motion, scroll, enter, leave };
    Kind kind = Kind::motion;
    int32_t button = 0;        // press, release: 1 primary, 2 middle, 3 secondary
    bool primaryHeld = false;  // the primary button is down (after a press, before a release)
    double x = 0, y = 0;       // in the pixels of the window the event came to
    double rootX = 0, rootY = 0;
    double scrollNotches = 0;  // scroll: up or away from the user positive; may be fractional
    Modifiers modifiers;
};

struct KeyEvent {
    bool pressed = true;
    bool repeat = false;  // a press the key's auto-repeat made
    std::string name;     // the window system's name of the key: "a", "Escape", "Return", "Up"
    std::string text;     // what it types, UTF-8 (empty for keys that type nothing)
    Modifiers modifiers;
};

// A borderless window placed on the screen (menus, tooltips). Closed when destroyed.
class PopupWindow {
public:
    virtual ~PopupWindow() = default;
    virtual void present(const graphics::Canvas& frame, const PixelRect& area) = 0;
    virtual PixelRect place() const = 0;  // on the screen
};

class WindowHandler {
public:
    virtual ~WindowHandler() = default;
    // popup: the popup window the event came to, or null for the main window.
    virtual void pointer(const PointerEvent& event, PopupWindow* popup) = 0;
    virtual void key(const KeyEvent& event) = 0;
    // An area of the main window (or a popup) must be shown again from the last frame.
    virtual void exposed(const PixelRect& area, PopupWindow* popup) = 0;
    // The main window lost the keyboard focus to another window (not to our own grabs).
    virtual void focusLost() = 0;
    virtual void closeRequested() = 0;
};

class Window {
public:
    virtual ~Window() = default;
    // Shows the window of that size in pixels, titled.
    virtual void open(int32_t width, int32_t height, const std::string& title) = 0;
    virtual void present(const graphics::Canvas& frame, const PixelRect& area) = 0;
    // What the window's title bar says (the live host's status line).
    virtual void setTitle(const std::string& title) = 0;
    // A descriptor that becomes readable when events arrive (to wait on with others), and
    // whether some have already been read from it and wait to be dispatched: wait on the
    // descriptor only when none do.
    virtual int descriptor() const = 0;
    virtual bool queued() const = 0;
    // Handles every event waiting, through handler. Throws WindowLostError.
    virtual void dispatch(WindowHandler& handler) = 0;
    // Keeps the pointer's events coming to this window while a button is down, wherever the
    // pointer goes; released with false.
    virtual void holdPointer(bool hold) = 0;
    // A popup at that place on the screen. With grab, every pointer and key event comes to
    // this process until it is closed (a click outside any of our windows comes to it, at a
    // place outside it).
    virtual std::unique_ptr<PopupWindow> openPopup(const PixelRect& onScreen, bool grab) = 0;
    // Where the main window is on the screen, and the screen itself.
    virtual PixelRect screenPlace() const = 0;
    virtual PixelRect screen() const = 0;
    // Frames a second the display shows.
    virtual double refreshRate() const = 0;
    // The window system's own id of the main window (for tests that look at it).
    virtual uint64_t nativeId() const = 0;
};

}  // namespace kvxhost::live
