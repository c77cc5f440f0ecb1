// GraphicsLog: where the drawing services say what went wrong without failing a call the
// way a library could notice: an image that could not be decoded, a skin name refused,
// a draw call with a foreign object, an unbalanced clip. One message per event, each a
// whole sentence that names the file or the call.
//
// Several GUIs share one set of services, so a message also names the GUI that the host
// was calling when it was said (a Speaker, set around each call into a GUI): the drawing
// factory and the skin files cannot tell their callers apart.
//
// [any thread] Messages are appended under a lock; a listener, when set, hears each one
// as it is added (in the adding thread, outside the lock). Only messages said in the
// thread that set the current speaker are put down to it.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kvxhost::graphics {

class GraphicsLog {
public:
    struct Entry {
        std::string gui;  // the GUI being called when it was said; empty when none was
        std::string text;
    };

    void add(std::string message);
    std::vector<std::string> messages() const;
    void clear();
    // The messages so far, which the log then forgets.
    std::vector<std::string> take();
    std::vector<Entry> takeEntries();
    // Set before the log is shared; it is not guarded.
    std::function<void(const std::string&)> listener;

    // While one lives, what its thread adds is put down to its GUI; it restores the
    // speaker before it when it goes, so calls may nest.
    class Speaker {
    public:
        Speaker(GraphicsLog& log, std::string gui);
        ~Speaker();
        Speaker(const Speaker&) = delete;
        Speaker& operator=(const Speaker&) = delete;

    private:
        GraphicsLog& log_;
        std::string before_;
        std::thread::id beforeThread_;
    };

private:
    mutable std::mutex mutex_;
    std::vector<Entry> entries_;
    std::string speaker_;
    std::thread::id speakerThread_;
};

}  // namespace kvxhost::graphics
