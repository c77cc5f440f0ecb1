// Loads a Windows module library as the host application does and creates each kind
// its factory offers for one module ID: the template's DLL, cross-built against the
// installed package, run under wine.
// usage: LoadModule.exe LIBRARY.kvx MODULE-ID
#include <windows.h>

#include <cstdio>
#include <string>

#include "IMpFactory.h"
#include "InterfaceIds.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: LoadModule LIBRARY.kvx MODULE-ID\n");
        return 2;
    }
    HMODULE library = LoadLibraryA(argv[1]);
    if (library == nullptr) {
        std::fprintf(stderr, "LoadLibraryA failed: error %lu\n", GetLastError());
        return 1;
    }
    using GetFactory = int32_t (*)(void**);
    auto get = reinterpret_cast<GetFactory>(reinterpret_cast<void*>(GetProcAddress(library, "MP_GetFactory")));
    if (get == nullptr) {
        std::fprintf(stderr, "no MP_GetFactory export\n");
        return 1;
    }
    gmpi::IMpUnknown* unknown = nullptr;
    if (get(reinterpret_cast<void**>(&unknown)) != gmpi::RESULT_OK || unknown == nullptr) {
        std::fprintf(stderr, "MP_GetFactory failed\n");
        return 1;
    }
    gmpi::IMpFactory2* factory = nullptr;
    if (unknown->queryInterface(gmpi::MP_IID_FACTORY2, reinterpret_cast<void**>(&factory)) != gmpi::RESULT_OK) {
        std::fprintf(stderr, "the factory does not offer IMpFactory2\n");
        return 1;
    }
    // The binary interface's text is UTF-16 (char16_t); the IDs given here are ASCII.
    std::u16string id;
    for (const char* c = argv[2]; *c != '\0'; ++c) {
        if (static_cast<unsigned char>(*c) > 0x7f) {
            std::fprintf(stderr, "a module ID of ASCII characters only, please\n");
            return 2;
        }
        id.push_back(static_cast<char16_t>(*c));
    }
    int status = 0;
    for (int32_t kind : {0, 2}) {
        void* instance = nullptr;
        const int32_t result = factory->createBare(id.c_str(), kind, &instance);
        if (result != gmpi::RESULT_OK || instance == nullptr) {
            std::fprintf(stderr, "createBare(kind %d) answered %d\n", static_cast<int>(kind), static_cast<int>(result));
            status = 1;
            continue;
        }
        static_cast<gmpi::IMpUnknown*>(instance)->release();
        std::printf("created and released kind %d\n", static_cast<int>(kind));
    }
    factory->release();
    unknown->release();
    FreeLibrary(library);
    return status;
}
