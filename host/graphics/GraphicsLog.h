// GraphicsLog: where the drawing services say what went wrong without failing a call the
// way a library could notice: an image that could not be decoded, a skin name refused,
// a draw call with a foreign object, an unbalanced clip. One message per event, each a
// whole sentence that names the file or the call.
//
// [any thread] Messages are appended under a lock; a listener, when set, hears each one
// as it is added (in the adding thread, outside the lock).
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace kvxhost::graphics {

class GraphicsLog {
public:
    void add(std::string message);
    std::vector<std::string> messages() const;
    void clear();
    // The messages so far, which the log then forgets.
    std::vector<std::string> take();
    // Set before the log is shared; it is not guarded.
    std::function<void(const std::string&)> listener;

private:
    mutable std::mutex mutex_;
    std::vector<std::string> messages_;
};

}  // namespace kvxhost::graphics
