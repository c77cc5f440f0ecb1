// An X server of the test's own (Xvfb, on a display number it picks itself among the free
// ones), and a second connection to it that plays a user through XTest: real pointer and
// key events, as a person at the screen makes them. The server is ended when the fixture
// goes, also when the test failed, and gets SIGTERM should the test program itself end
// abruptly, so nothing is left running.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ImageDecoder.h"

typedef struct _XDisplay Display;

namespace kvx_test {

class XServer {
public:
    // Starts Xvfb with one 1024 x 768 screen of 24-bit colour and waits until it takes
    // connections; sets DISPLAY to it. Throws std::runtime_error when it cannot.
    XServer();
    ~XServer();  // ends the server; DISPLAY is unset
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;

    const std::string& display() const { return display_; }
    int pid() const { return pid_; }

private:
    int pid_ = -1;
    std::string display_;
};

// A user at the X server's screen, through XTest, on a connection of its own.
class XUser {
public:
    explicit XUser(const std::string& display);
    ~XUser();
    XUser(const XUser&) = delete;
    XUser& operator=(const XUser&) = delete;

    void moveTo(int32_t x, int32_t y);  // on the screen
    void press(int32_t button);
    void release(int32_t button);
    // A key by its X name ("Escape", "a"), pressed or released.
    void key(const std::string& name, bool press);
    void holdKey(const std::string& name) { key(name, true); }
    // The pixels of a window as the server shows them (XGetImage), as RGBA.
    kvxhost::graphics::DecodedImage screenshot(uint64_t window);
    // Maps a window of the user's own over that part of the screen, then takes it away again,
    // as another program's window passing over ours does.
    void cover(int32_t x, int32_t y, int32_t width, int32_t height);
    // Gives the keyboard focus to the window, as a window manager does to a window it maps.
    void focus(uint64_t window);
    // Gives the keyboard focus to a window of the user's own, as a click on another program does.
    void focusElsewhere();
    // Destroys a window of another client, as a window manager's kill does.
    void destroy(uint64_t window);
    // What a window's title bar says (its WM_NAME).
    std::string title(uint64_t window);
    // Windows mapped on the screen that no window manager would decorate (menus, tooltips).
    int32_t popupsShown();

private:
    Display* display_ = nullptr;
};

}  // namespace kvx_test
