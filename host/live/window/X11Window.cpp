#include "X11Window.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <cairo-xlib.h>
#include <cairo.h>

#include <algorithm>
#include <cstdlib>
#include <set>

#include "Canvas.h"

namespace kvxhost::live {

namespace {

// Xlib reports through process-wide handlers; a display that broke is remembered here
// until its window asks.
std::set<Display*>& lostDisplays() {
    static std::set<Display*> lost;
    return lost;
}

// A protocol error (a grab refused, a window gone) is no reason to end the host: the
// request simply did nothing.
int ignoreError(Display*, XErrorEvent*) { return 0; }

// Xlib's default prints and ends the process; the window says what happened instead.
int quietIoError(Display*) { return 0; }

void displayLost(Display* display, void*) { lostDisplays().insert(display); }

Modifiers modifiersOf(unsigned int state) {
    return {(state & ShiftMask) != 0, (state & ControlMask) != 0, (state & Mod1Mask) != 0};
}

// What button, motion and crossing events share: where, which keys, the primary button.
template <class XPointerEvent>
PointerEvent pointerOf(const XPointerEvent& e, PointerEvent::Kind kind) {
    PointerEvent p;
    p.kind = kind;
    p.x = e.x;
    p.y = e.y;
    p.rootX = e.x_root;
    p.rootY = e.y_root;
    p.modifiers = modifiersOf(e.state);
    p.primaryHeld = (e.state & Button1Mask) != 0;
    return p;
}

void copyArea(cairo_surface_t* target, const graphics::Canvas& frame, const PixelRect& area) {
    if (area.empty()) return;
    cairo_t* cr = cairo_create(target);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_surface(cr, frame.surface(), 0, 0);
    cairo_rectangle(cr, area.x, area.y, area.width, area.height);
    cairo_fill(cr);
    cairo_destroy(cr);
    cairo_surface_flush(target);
}

}  // namespace

class X11Window::Popup final : public PopupWindow {
public:
    Popup(X11Window& owner, const PixelRect& place, bool grab) : owner_(owner), place_(place), grab_(grab) {
        Display* d = owner.display_;
        XSetWindowAttributes attributes{};
        attributes.override_redirect = True;
        attributes.save_under = True;
        attributes.event_mask = ExposureMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask |
                                EnterWindowMask | LeaveWindowMask | KeyPressMask | KeyReleaseMask;
        const int screen = DefaultScreen(d);
        window_ = XCreateWindow(d, RootWindow(d, screen), place.x, place.y, static_cast<unsigned>(place.width),
                                static_cast<unsigned>(place.height), 0, CopyFromParent, InputOutput, CopyFromParent,
                                CWOverrideRedirect | CWSaveUnder | CWEventMask, &attributes);
        surface_ = cairo_xlib_surface_create(d, window_, DefaultVisual(d, screen), place.width, place.height);
        XMapRaised(d, window_);
        XSync(d, False);
        if (grab_) {
            // Every press, also one outside our windows, comes here: that is how a click
            // outside closes the menu. Events over our other windows still go to them.
            XGrabPointer(d, window_, True, ButtonPressMask | ButtonReleaseMask | PointerMotionMask, GrabModeAsync,
                         GrabModeAsync, None, None, CurrentTime);
            XGrabKeyboard(d, window_, True, GrabModeAsync, GrabModeAsync, CurrentTime);
        }
        XFlush(d);
        owner_.popups_.push_back(this);
    }
    ~Popup() override {
        Display* d = owner_.display_;
        owner_.popups_.erase(std::remove(owner_.popups_.begin(), owner_.popups_.end(), this), owner_.popups_.end());
        // Xlib keeps its lock after a broken connection: any call, a surface's flush included,
        // would wait forever. What the dead connection held is left to the process's end.
        if (lostDisplays().count(d) != 0) return;
        cairo_surface_destroy(surface_);
        if (grab_) {
            XUngrabKeyboard(d, CurrentTime);
            XUngrabPointer(d, CurrentTime);
        }
        XDestroyWindow(d, window_);
        XFlush(d);
    }
    Popup(const Popup&) = delete;
    Popup& operator=(const Popup&) = delete;

    void present(const graphics::Canvas& frame, const PixelRect& area) override {
        if (lostDisplays().count(owner_.display_) != 0) return;
        copyArea(surface_, frame, area);
        XFlush(owner_.display_);
    }
    PixelRect place() const override { return place_; }
    unsigned long id() const { return window_; }

private:
    X11Window& owner_;
    PixelRect place_;
    bool grab_;
    unsigned long window_ = 0;
    cairo_surface_t* surface_ = nullptr;
};

void X11Window::checkDisplay() { X11Window probe; }

X11Window::X11Window() {
    const char* name = std::getenv("DISPLAY");
    if (name == nullptr || *name == '\0') {
        throw NoDisplayError(
            "no X display: DISPLAY is not set. The live host shows the patch in a window on an X display; on a "
            "machine without one, run it under xvfb-run (xvfb-run -a kvxhost live PATCH.json)");
    }
    XSetErrorHandler(ignoreError);
    XSetIOErrorHandler(quietIoError);
    display_ = XOpenDisplay(nullptr);
    if (display_ == nullptr) {
        throw NoDisplayError("cannot open the X display \"" + std::string(name) +
                             "\" that DISPLAY names: check DISPLAY, or run the live host under xvfb-run "
                             "(xvfb-run -a kvxhost live PATCH.json)");
    }
    XSetIOErrorExitHandler(display_, displayLost, nullptr);
    // A held key repeats as presses alone, without a release before each.
    XkbSetDetectableAutoRepeat(display_, True, nullptr);
}

X11Window::~X11Window() {
    while (!popups_.empty()) delete popups_.back();   // never the case when popups are held by their owners
    if (lostDisplays().erase(display_) != 0) return;  // nothing more can be said to it (see ~Popup)
    if (surface_ != nullptr) cairo_surface_destroy(surface_);
    if (window_ != 0 && !destroyed_) XDestroyWindow(display_, window_);
    XCloseDisplay(display_);
}

void X11Window::mustBeAlive() const {
    if (lostDisplays().count(display_) != 0)
        throw WindowLostError("the X display went away (the connection to the X server broke)");
}

void X11Window::open(int32_t width, int32_t height, const std::string& title) {
    const int screen = DefaultScreen(display_);
    XSetWindowAttributes attributes{};
    attributes.background_pixmap = None;  // no flash of a background before the frame is shown
    attributes.event_mask = ExposureMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask | EnterWindowMask |
                            LeaveWindowMask | KeyPressMask | KeyReleaseMask | FocusChangeMask | StructureNotifyMask;
    window_ = XCreateWindow(display_, RootWindow(display_, screen), 0, 0, static_cast<unsigned>(width),
                            static_cast<unsigned>(height), 0, CopyFromParent, InputOutput, CopyFromParent,
                            CWBackPixmap | CWEventMask, &attributes);
    XSizeHints hints{};
    hints.flags = PMinSize | PMaxSize;
    hints.min_width = hints.max_width = width;
    hints.min_height = hints.max_height = height;
    XSetWMNormalHints(display_, window_, &hints);
    setTitle(title);
    XClassHint classHint{const_cast<char*>("kvxhost"), const_cast<char*>("kvxhost")};
    XSetClassHint(display_, window_, &classHint);
    Atom deleteAtom = XInternAtom(display_, "WM_DELETE_WINDOW", False);
    deleteAtom_ = deleteAtom;
    XSetWMProtocols(display_, window_, &deleteAtom, 1);
    surface_ = cairo_xlib_surface_create(display_, window_, DefaultVisual(display_, screen), width, height);
    XMapRaised(display_, window_);
    XSync(display_, False);
    mustBeAlive();
}

void X11Window::setTitle(const std::string& title) {
    if (window_ == 0 || destroyed_ || lostDisplays().count(display_) != 0) return;
    XStoreName(display_, window_, title.c_str());
    const Atom utf8 = XInternAtom(display_, "UTF8_STRING", False);
    XChangeProperty(display_, window_, XInternAtom(display_, "_NET_WM_NAME", False), utf8, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(title.c_str()), static_cast<int>(title.size()));
    XFlush(display_);
}

void X11Window::present(const graphics::Canvas& frame, const PixelRect& area) {
    if (surface_ == nullptr || destroyed_ || lostDisplays().count(display_) != 0) return;
    copyArea(surface_, frame, area);
    XFlush(display_);
}

int X11Window::descriptor() const { return ConnectionNumber(display_); }

bool X11Window::queued() const { return lostDisplays().count(display_) == 0 && XQLength(display_) > 0; }

void X11Window::holdPointer(bool hold) {
    if (hold == holding_ || window_ == 0 || destroyed_ || lostDisplays().count(display_) != 0) return;
    holding_ = hold;
    if (hold) {
        XGrabPointer(display_, window_, False, ButtonPressMask | ButtonReleaseMask | PointerMotionMask, GrabModeAsync,
                     GrabModeAsync, None, None, CurrentTime);
    } else {
        XUngrabPointer(display_, CurrentTime);
    }
    XFlush(display_);
}

std::unique_ptr<PopupWindow> X11Window::openPopup(const PixelRect& onScreen, bool grab) {
    mustBeAlive();
    if (grab) holding_ = false;  // the popup's grab takes the place of the window's
    return std::make_unique<Popup>(*this, onScreen, grab);
}

PixelRect X11Window::screenPlace() const {
    XWindowAttributes attributes{};
    XGetWindowAttributes(display_, window_, &attributes);
    int x = 0, y = 0;
    ::Window child = 0;
    XTranslateCoordinates(display_, window_, DefaultRootWindow(display_), 0, 0, &x, &y, &child);
    return {x, y, attributes.width, attributes.height};
}

PixelRect X11Window::screen() const {
    const int screen = DefaultScreen(display_);
    return {0, 0, DisplayWidth(display_, screen), DisplayHeight(display_, screen)};
}

X11Window::Popup* X11Window::popupOf(unsigned long window) const {
    for (Popup* popup : popups_)
        if (popup->id() == window) return popup;
    return nullptr;
}

void X11Window::dispatch(WindowHandler& handler) {
    mustBeAlive();
    // A broken connection leaves XPending saying there is more to read: ask again only while it lives.
    while (lostDisplays().count(display_) == 0 && XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        // Of consecutive motions only the last matters: the pointer is where it ended.
        while (event.type == MotionNotify && lostDisplays().count(display_) == 0 && XPending(display_) > 0) {
            XEvent next;
            XPeekEvent(display_, &next);
            if (next.type != MotionNotify || next.xmotion.window != event.xmotion.window) break;
            XNextEvent(display_, &event);
        }
        handle(event, handler);
    }
    mustBeAlive();
}

void X11Window::handle(const XEvent& event, WindowHandler& handler) {
    const unsigned long target = event.xany.window;
    Popup* popup = popupOf(target);
    if (popup == nullptr && target != window_) return;
    switch (event.type) {
        case Expose: {
            const XExposeEvent& e = event.xexpose;
            handler.exposed({e.x, e.y, e.width, e.height}, popup);
            break;
        }
        case ButtonPress:
        case ButtonRelease: {
            const XButtonEvent& e = event.xbutton;
            PointerEvent p = pointerOf(e, PointerEvent::Kind::scroll);
            const bool press = event.type == ButtonPress;
            if (e.button == Button4 || e.button == Button5) {
                if (!press) break;  // a notch is a press and a release: count it once
                p.scrollNotches = e.button == Button4 ? 1.0 : -1.0;
            } else if (e.button >= Button1 && e.button <= Button3) {
                p.kind = press ? PointerEvent::Kind::press : PointerEvent::Kind::release;
                p.button = static_cast<int32_t>(e.button);
                p.primaryHeld = e.button == Button1 ? press : (e.state & Button1Mask) != 0;
            } else {
                break;  // sideways scrolling and extra buttons mean nothing to the controls
            }
            handler.pointer(p, popup);
            break;
        }
        case MotionNotify: {
            const XMotionEvent& e = event.xmotion;
            handler.pointer(pointerOf(e, PointerEvent::Kind::motion), popup);
            break;
        }
        case EnterNotify:
        case LeaveNotify: {
            const XCrossingEvent& e = event.xcrossing;
            if (e.mode != NotifyNormal) break;  // crossings made by grabs are no moves of the user's
            handler.pointer(pointerOf(e, event.type == EnterNotify ? PointerEvent::Kind::enter
                                                                   : PointerEvent::Kind::leave),
                            popup);
            break;
        }
        case KeyPress:
        case KeyRelease: {
            XKeyEvent e = event.xkey;
            char text[32] = {};
            KeySym symbol = NoSymbol;
            const int length = XLookupString(&e, text, sizeof text - 1, &symbol, nullptr);
            KeyEvent k;
            k.pressed = event.type == KeyPress;
            const char* name = symbol != NoSymbol ? XKeysymToString(symbol) : nullptr;
            k.name = name != nullptr ? name : "";
            if (k.pressed && length > 0 && static_cast<unsigned char>(text[0]) >= 0x20 && text[0] != 0x7f)
                k.text.assign(text, static_cast<size_t>(length));
            k.modifiers = modifiersOf(e.state);
            if (k.pressed) {
                k.repeat = !heldKeys_.insert(e.keycode).second;
            } else {
                heldKeys_.erase(e.keycode);
            }
            handler.key(k);
            break;
        }
        case FocusOut: {
            const XFocusChangeEvent& e = event.xfocus;
            // Our own grabs (a menu's) move the focus for a while; that is no loss.
            if (popup != nullptr || e.mode == NotifyGrab || e.mode == NotifyUngrab || e.detail == NotifyInferior) break;
            heldKeys_.clear();
            handler.focusLost();
            break;
        }
        case ClientMessage:
            if (static_cast<unsigned long>(event.xclient.data.l[0]) == deleteAtom_) handler.closeRequested();
            break;
        case DestroyNotify:
            // Another program destroyed the window (a window manager's kill, xdotool): it is
            // closed as if the user had closed it, and nothing is drawn into it any more.
            if (event.xdestroywindow.window != window_ || popup != nullptr) break;
            destroyed_ = true;
            handler.closeRequested();
            break;
        default: break;
    }
}

}  // namespace kvxhost::live
