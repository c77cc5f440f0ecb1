/*
 * Windows loader behind shared_library. open converts the UTF-8 path for LoadLibraryW and turns a
 * failure into a readable message. It also redirects the new module's allocation imports for
 * counting before handing the handle back. find and close wrap GetProcAddress and FreeLibrary.
 */
#include "SharedLibrary.h"

#include <windows.h>

#include "CountedHeapImports.h"

namespace kvx_test::shared_library {
namespace {

// The wide path a Windows host hands to LoadLibraryW, with the system's separators.
std::wstring widen(const std::string& utf8) {
    const int size = static_cast<int>(utf8.size());
    // The first call only measures, the second converts. Invalid UTF-8 makes the count 0, which
    // leaves the path empty so that LoadLibraryW fails.
    const int count = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), size, nullptr, 0);
    std::wstring wide(static_cast<size_t>(count), L'\0');
    if (count > 0) MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), size, wide.data(), count);
    for (wchar_t& c : wide)
        if (c == L'/') c = L'\\';
    return wide;
}

std::string describe(DWORD code) {
    char* text = nullptr;
    const DWORD length = FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
        reinterpret_cast<char*>(&text), 0, nullptr);
    std::string message = length > 0 ? std::string(text, length) : std::string();
    LocalFree(text);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) message.pop_back();
    return "error " + std::to_string(code) + (message.empty() ? "" : " (" + message + ")");
}

}  // namespace

void* open(const std::string& path, std::string* error) {
    HMODULE module = LoadLibraryW(widen(path).c_str());
    if (module == nullptr) {
        if (error != nullptr) *error = describe(GetLastError());
        return nullptr;
    }
    // Counting is installed before open returns, so allocations made through the library's exports
    // are seen from the very first call.
    countHeapCallsOf(module);
    return module;
}

void* find(void* handle, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle), name));
}

void close(void* handle) { FreeLibrary(static_cast<HMODULE>(handle)); }

}  // namespace kvx_test::shared_library
