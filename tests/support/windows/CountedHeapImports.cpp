/*
 * Rewrites a loaded 64-bit module's import slots so its calls to the C runtime's allocation
 * functions go through counting wrappers. Each wrapper notes the call by name with noteRoutedCall,
 * then forwards to the real function. The real address is taken from the slot being overwritten,
 * and the first one seen per function is kept in an atomic shared by every module.
 * countHeapCallsOf must run before the module allocates, or those calls go uncounted; watchCallsOf
 * forwards an untyped handle to it.
 */
#include "CountedHeapImports.h"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "LibraryWatch.h"
#include "RoutedCalls.h"

namespace kvx_test {
namespace {

using Malloc = void* (*)(size_t);
using Calloc = void* (*)(size_t, size_t);
using Realloc = void* (*)(void*, size_t);
using AlignedMalloc = void* (*)(size_t, size_t);
using Strdup = char* (*)(const char*);

// The runtime's own functions, taken from the first import slot redirected. Every
// library imports them from the same runtime DLL, so one address serves all.
std::atomic<Malloc> runtimeMalloc{nullptr};
std::atomic<Calloc> runtimeCalloc{nullptr};
std::atomic<Realloc> runtimeRealloc{nullptr};
std::atomic<AlignedMalloc> runtimeAlignedMalloc{nullptr};
std::atomic<Strdup> runtimeStrdup{nullptr};

void* countingMalloc(size_t size) {
    kvxhost::realtime::noteRoutedCall("malloc");
    // The forward target is always set by the time a slot points here, because remember stores it
    // before handing out this wrapper's address.
    return runtimeMalloc.load()(size);
}
void* countingCalloc(size_t count, size_t size) {
    kvxhost::realtime::noteRoutedCall("calloc");
    return runtimeCalloc.load()(count, size);
}
void* countingRealloc(void* block, size_t size) {
    kvxhost::realtime::noteRoutedCall("realloc");
    return runtimeRealloc.load()(block, size);
}
void* countingAlignedMalloc(size_t size, size_t alignment) {
    kvxhost::realtime::noteRoutedCall("_aligned_malloc");
    return runtimeAlignedMalloc.load()(size, alignment);
}
char* countingStrdup(const char* text) {
    kvxhost::realtime::noteRoutedCall("_strdup");
    return runtimeStrdup.load()(text);
}

template <typename Function>
uintptr_t remember(std::atomic<Function>& runtime, uintptr_t imported, Function counting) {
    Function expected = nullptr;
    // Only the first address is stored: the exchange succeeds only while the atomic is still null.
    // A second pass over a module, whose slot already holds this wrapper, therefore cannot make
    // the wrapper forward to itself.
    runtime.compare_exchange_strong(expected, reinterpret_cast<Function>(imported));
    return reinterpret_cast<uintptr_t>(counting);
}

// The counting replacement of an imported function, or 0 for one left alone.
uintptr_t replacementFor(const char* name, uintptr_t imported) {
    if (std::strcmp(name, "malloc") == 0) return remember(runtimeMalloc, imported, &countingMalloc);
    if (std::strcmp(name, "calloc") == 0) return remember(runtimeCalloc, imported, &countingCalloc);
    if (std::strcmp(name, "realloc") == 0) return remember(runtimeRealloc, imported, &countingRealloc);
    if (std::strcmp(name, "_aligned_malloc") == 0)
        return remember(runtimeAlignedMalloc, imported, &countingAlignedMalloc);
    if (std::strcmp(name, "_strdup") == 0) return remember(runtimeStrdup, imported, &countingStrdup);
    return 0;
}

bool isCRuntime(const char* dll) {
    // Compared case-insensitively. The heap and string API-set names cover modules that import
    // malloc, calloc, realloc, _aligned_malloc and _strdup through the universal runtime's
    // forwarders instead of the DLLs themselves.
    for (const char* name :
         {"msvcrt.dll", "ucrtbase.dll", "api-ms-win-crt-heap-l1-1-0.dll", "api-ms-win-crt-string-l1-1-0.dll"})
        if (_stricmp(dll, name) == 0) return true;
    return false;
}

}  // namespace

int countHeapCallsOf(HMODULE module) {
    auto* base = reinterpret_cast<uint8_t*>(module);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    // e_lfanew is the offset from the image base to the NT headers, read here as the 64-bit
    // layout.
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS64*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& imports = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    // A module without an import directory has nothing to redirect and counts 0.
    if (imports.VirtualAddress == 0) return 0;
    int redirected = 0;
    // The descriptor array ends with an entry whose Name is 0.
    for (auto* dll = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress); dll->Name != 0;
         ++dll) {
        // Without the name table the slots hold only addresses, and nothing says which is which.
        if (dll->OriginalFirstThunk == 0 || !isCRuntime(reinterpret_cast<const char*>(base + dll->Name))) continue;
        const auto* names = reinterpret_cast<const IMAGE_THUNK_DATA64*>(base + dll->OriginalFirstThunk);
        auto* slots = reinterpret_cast<IMAGE_THUNK_DATA64*>(base + dll->FirstThunk);
        // The name table and the slot table run in step: entry i of one names slot i of the other,
        // and a zero name entry ends both.
        for (; names->u1.AddressOfData != 0; ++names, ++slots) {
            // An import by ordinal carries no name to match, so it is left alone.
            if (IMAGE_SNAP_BY_ORDINAL64(names->u1.Ordinal)) continue;
            const auto* byName = reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
            const uintptr_t replacement =
                replacementFor(reinterpret_cast<const char*>(byName->Name), static_cast<uintptr_t>(slots->u1.Function));
            if (replacement == 0) continue;
            DWORD was = 0;
            // Import slots are normally read-only after loading. Each slot is made writable just
            // for the write, then restored to its previous protection. If the protection change
            // fails, that slot is skipped and stays uncounted.
            if (!VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, PAGE_READWRITE, &was)) continue;
            slots->u1.Function = replacement;
            VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, was, &was);
            ++redirected;
        }
    }
    return redirected;
}

}  // namespace kvx_test

namespace kvx_test {

// The count of redirected slots is discarded here.
void watchCallsOf(void* handle) { countHeapCallsOf(static_cast<HMODULE>(handle)); }

}  // namespace kvx_test
