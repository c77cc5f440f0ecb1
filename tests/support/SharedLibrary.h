// The operating system's library loader, reduced to what LoadedLibrary needs. One
// implementation per platform (posix/, windows/); the build compiles the one it targets.
#pragma once

#include <string>

namespace kvx_test::shared_library {

// Loads the library at path (UTF-8). Null when it cannot, with the loader's reason in *error.
void* open(const std::string& path, std::string* error);
// The address of an exported function, or null.
void* find(void* handle, const char* name);
void close(void* handle);

}  // namespace kvx_test::shared_library
