#include "SharedLibrary.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace kvxhost::shared_library {

namespace {

// The loader searches its library path for a name without a slash, and might load some
// other file of that name: a relative path is made absolute so that exactly the named
// file is loaded.
std::string absolute(const std::string& path) {
    if (path.empty() || path[0] == '/') return path;
    std::vector<char> folder(4096);
    while (getcwd(folder.data(), folder.size()) == nullptr) {
        if (errno != ERANGE) return "./" + path;
        folder.resize(folder.size() * 2);
    }
    return std::string(folder.data()) + "/" + path;
}

}  // namespace

void* open(const std::string& path, std::string* error) {
    void* handle = dlopen(absolute(path).c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr && error != nullptr) *error = dlerror();
    return handle;
}

void* find(void* handle, const char* name) { return dlsym(handle, name); }

void close(void* handle) { dlclose(handle); }

}  // namespace kvxhost::shared_library
