/*
 * Implements the library loader with the Windows API. The UTF-8 path is widened and its slashes
 * become backslashes. It is then made absolute, so the search path is never consulted, and
 * LoadLibraryW loads it. A failure is reported as the system's error number and message.
 */
#include "SharedLibrary.h"

#include <windows.h>

#include <string>

namespace kvxhost::shared_library {
namespace {

// The wide path a Windows host hands to LoadLibraryW, with the system's separators.
std::basic_string<WCHAR> widen(const std::string& utf8) {
    const int size = static_cast<int>(utf8.size());
    // The first call, made with no buffer, only counts the wide characters; invalid UTF-8 makes it
    // return 0, which leaves an empty path.
    const int count = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), size, nullptr, 0);
    std::basic_string<WCHAR> wide(static_cast<size_t>(count), WCHAR{0});
    if (count > 0) MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), size, wide.data(), count);
    for (WCHAR& c : wide)
        if (c == WCHAR{'/'}) c = WCHAR{'\\'};
    return wide;
}

// A bare name would be looked up on the system's search path: the full path loads
// exactly the named file.
std::basic_string<WCHAR> fullPath(const std::basic_string<WCHAR>& path) {
    // With no buffer, GetFullPathNameW returns the size needed including the terminating null; if
    // it fails, the path is used as given.
    const DWORD size = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (size == 0) return path;
    std::basic_string<WCHAR> full(static_cast<size_t>(size), WCHAR{0});
    const DWORD written = GetFullPathNameW(path.c_str(), size, full.data(), nullptr);
    // A second call that succeeds returns the length without the null, so written must be below
    // size; the string is then trimmed to that length.
    if (written == 0 || written >= size) return path;
    full.resize(static_cast<size_t>(written));
    return full;
}

std::string describe(DWORD code) {
    char* text = nullptr;
    const DWORD length =
        FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
    std::string message = length > 0 ? std::string(text, length) : std::string();
    LocalFree(text);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) message.pop_back();
    return "error " + std::to_string(code) + (message.empty() ? "" : " (" + message + ")");
}

}  // namespace

void* open(const std::string& path, std::string* error) {
    HMODULE module = LoadLibraryW(fullPath(widen(path)).c_str());
    if (module == nullptr) {
        if (error != nullptr) *error = describe(GetLastError());
        return nullptr;
    }
    return module;
}

void* find(void* handle, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle), name));
}

void close(void* handle) { FreeLibrary(static_cast<HMODULE>(handle)); }

}  // namespace kvxhost::shared_library
