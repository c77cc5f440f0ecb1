/*
 * Runs a private Xvfb for window tests and drives it as a user would. XServer forks; the child
 * execs Xvfb, which picks a free display and writes its number to a pipe. The parent reads that
 * number, exports it as DISPLAY, and ends the server when destroyed. XUser opens its own
 * connection to that display name and insists on XTest, through which it fakes pointer and key
 * input. Every XUser action ends with XSync, so the server has handled it before the test looks at
 * the result.
 */
#include "XServer.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

namespace kvx_test {

XServer::XServer() {
    int fds[2];
    // Both pipe ends close on exec. In the child, dup2 onto descriptor 3 makes a copy without that
    // flag, so only descriptor 3 reaches Xvfb.
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("cannot make a pipe for Xvfb");
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("cannot start Xvfb");
    if (pid_ == 0) {
        // Should the test program end abruptly, its server goes with it.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        // Xvfb writes the display number it found free on descriptor 3.
        ::dup2(fds[1], 3);
        // Xvfb's standard output and errors go to /dev/null, keeping its messages out of the test
        // output.
        const int quiet = ::open("/dev/null", O_WRONLY);
        ::dup2(quiet, 1);
        ::dup2(quiet, 2);
        // Without shared memory: Cairo's upload through it keeps a record after the display
        // closes (32 bytes a window, once per process in the host), which LeakSanitizer
        // would lay at every test's door.
        ::execlp("Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", "1024x768x24", "-nolisten", "tcp", "-noreset",
                 "-extension", "MIT-SHM", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(fds[1]);
    // The parent has closed its write end, so the read sees end-of-file if Xvfb exits. The loop
    // also stops at a newline or after 20 seconds without a byte, keeping whatever digits came
    // before.
    std::string number;
    for (;;) {
        pollfd p{fds[0], POLLIN, 0};
        if (::poll(&p, 1, 20000) <= 0) break;
        char c = 0;
        if (::read(fds[0], &c, 1) != 1 || c == '\n') break;
        number += c;
    }
    ::close(fds[0]);
    // No digits means Xvfb never reported a display, so it is killed and reaped, leaving no zombie
    // behind.
    if (number.empty()) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
        throw std::runtime_error("Xvfb did not start (is it installed? scripts/install-deps installs it)");
    }
    // A reported "1" becomes ":1", the form XOpenDisplay and DISPLAY take.
    display_ = ":" + number;
    ::setenv("DISPLAY", display_.c_str(), 1);
}

XServer::~XServer() {
    ::unsetenv("DISPLAY");
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    // After SIGTERM, waits up to 200 × 10 ms, that is 2 seconds, before killing the server
    // outright.
    for (int i = 0; i < 200; ++i) {
        if (::waitpid(pid_, nullptr, WNOHANG) == pid_) return;
        ::usleep(10000);
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
}

// This second connection sends the fake input, so a test stops here when the server lacks XTest.
XUser::XUser(const std::string& display) {
    display_ = XOpenDisplay(display.c_str());
    if (display_ == nullptr) throw std::runtime_error("cannot open " + display);
    int event = 0, error = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(display_, &event, &error, &major, &minor))
        throw std::runtime_error("the X server has no XTest");
}

XUser::~XUser() {
    if (display_ != nullptr) XCloseDisplay(display_);
}

// Moves the pointer on screen 0 with no delay; XSync returns only once the server has processed
// the event.
void XUser::moveTo(int32_t x, int32_t y) {
    XTestFakeMotionEvent(display_, 0, x, y, CurrentTime);
    XSync(display_, False);
}

void XUser::press(int32_t button) {
    XTestFakeButtonEvent(display_, static_cast<unsigned>(button), True, CurrentTime);
    XSync(display_, False);
}

void XUser::release(int32_t button) {
    XTestFakeButtonEvent(display_, static_cast<unsigned>(button), False, CurrentTime);
    XSync(display_, False);
}

// Maps the name to a keysym and then to a keycode in the server's current keyboard map. Code 0
// means no key produces it.
void XUser::key(const std::string& name, bool press) {
    const KeySym symbol = XStringToKeysym(name.c_str());
    const KeyCode code = XKeysymToKeycode(display_, symbol);
    if (code == 0) throw std::runtime_error("no key for " + name);
    XTestFakeKeyEvent(display_, code, press ? True : False, CurrentTime);
    XSync(display_, False);
}

// Reads the whole window from its origin at its current size, one pixel at a time.
kvxhost::graphics::DecodedImage XUser::screenshot(uint64_t window) {
    XWindowAttributes attributes{};
    XGetWindowAttributes(display_, window, &attributes);
    XImage* image = XGetImage(display_, window, 0, 0, static_cast<unsigned>(attributes.width),
                              static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
    if (image == nullptr) throw std::runtime_error("XGetImage found no image");
    kvxhost::graphics::DecodedImage out;
    out.width = static_cast<uint32_t>(attributes.width);
    out.height = static_cast<uint32_t>(attributes.height);
    out.rgba.reserve(static_cast<size_t>(out.width) * out.height * 4);
    for (int y = 0; y < attributes.height; ++y)
        for (int x = 0; x < attributes.width; ++x) {
            const unsigned long p = XGetPixel(image, x, y);
            // Red comes from bits 16–23 and green from bits 8–15, so pixel 0x336699 becomes the
            // bytes 33 66 99 ff.
            out.rgba.push_back(static_cast<uint8_t>((p & image->red_mask) >> 16));
            out.rgba.push_back(static_cast<uint8_t>((p & image->green_mask) >> 8));
            out.rgba.push_back(static_cast<uint8_t>(p & image->blue_mask));
            out.rgba.push_back(0xff);
        }
    XDestroyImage(image);
    return out;
}

// The override-redirect window is placed with no window manager's say, shown on top, then
// destroyed. The server then sends the uncovered windows Expose events, so they must repaint that
// area.
void XUser::cover(int32_t x, int32_t y, int32_t width, int32_t height) {
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.background_pixel = 0x00ff00;
    const ::Window other = XCreateWindow(display_, DefaultRootWindow(display_), x, y, static_cast<unsigned>(width),
                                         static_cast<unsigned>(height), 0, CopyFromParent, InputOutput, CopyFromParent,
                                         CWOverrideRedirect | CWBackPixel, &attributes);
    XMapRaised(display_, other);
    XSync(display_, False);
    XDestroyWindow(display_, other);
    XSync(display_, False);
}

void XUser::focus(uint64_t window) {
    XSetInputFocus(display_, window, RevertToParent, CurrentTime);
    XSync(display_, False);
}

void XUser::destroy(uint64_t window) {
    XDestroyWindow(display_, window);
    XSync(display_, False);
}

std::string XUser::title(uint64_t window) {
    char* name = nullptr;
    XSync(display_, False);
    // Gives an empty string when the window has no name.
    if (XFetchName(display_, window, &name) == 0 || name == nullptr) return "";
    std::string text = name;
    XFree(name);
    return text;
}

void XUser::focusElsewhere() {
    // A 50 × 50 window of this connection takes the focus and stays mapped.
    const ::Window other = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 600, 500, 50, 50, 0, 0, 0);
    XMapRaised(display_, other);
    XSync(display_, False);
    XSetInputFocus(display_, other, RevertToParent, CurrentTime);
    XSync(display_, False);
}

int32_t XUser::popupsShown() {
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    // Counts only top-level windows that are override-redirect and viewable; unmapped popups are
    // not counted.
    XQueryTree(display_, DefaultRootWindow(display_), &root, &parent, &children, &count);
    int32_t shown = 0;
    for (unsigned int i = 0; i < count; ++i) {
        XWindowAttributes a{};
        if (XGetWindowAttributes(display_, children[i], &a) && a.override_redirect && a.map_state == IsViewable)
            ++shown;
    }
    if (children != nullptr) XFree(children);
    return shown;
}

}  // namespace kvx_test
