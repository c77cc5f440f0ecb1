// The operating system's library loader, reduced to what Library needs. One
// implementation per platform (posix/, windows/); the build compiles the one it targets.
// The host itself runs on POSIX systems; the Windows loader serves the tests that drive
// the Windows libraries under wine through the same Library.
#pragma once

#include <string>

namespace kvxhost::shared_library {

// Loads the library at path (UTF-8) and resolves its symbols now. Null when it cannot,
// with the loader's reason in *error. Exactly the named file is loaded: a relative path
// counts from the current folder and is never looked up on the loader's search path.
void* open(const std::string& path, std::string* error);
// The address of an exported symbol, or null.
void* find(void* handle, const char* name);
void close(void* handle);

}  // namespace kvxhost::shared_library
