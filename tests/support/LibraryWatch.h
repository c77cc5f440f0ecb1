// What a platform must do to a library the tests load so that the real-time watch sees its
// calls: nothing on POSIX systems (the test binaries export the watch's hooks, and dlopen
// binds the library to them); on Windows, its heap imports are routed to the watch.
#pragma once

namespace kvx_test {

// handle: the loader's handle of a library just loaded.
void watchCallsOf(void* handle);

}  // namespace kvx_test
