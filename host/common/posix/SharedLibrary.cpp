#include "SharedLibrary.h"

#include <dlfcn.h>

namespace kvxhost::shared_library {

void* open(const std::string& path, std::string* error) {
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr && error != nullptr) *error = dlerror();
    return handle;
}

void* find(void* handle, const char* name) { return dlsym(handle, name); }

void close(void* handle) { dlclose(handle); }

}  // namespace kvxhost::shared_library
