#include "InfoCommand.h"

#include <cstdio>
#include <stdexcept>

#include "Library.h"
#include "ModuleKind.h"
#include "RefPtr.h"

namespace kvxhost {

int runInfo(const std::vector<std::string>& libraries) {
    if (libraries.empty()) {
        std::fputs("kvxhost info: name at least one library (.kvx)\n", stderr);
        return 2;
    }
    int failures = 0;
    for (const std::string& path : libraries) {
        try {
            Library library(path);
            int32_t version = 0;
            char16_t text[128] = {};
            library.factory()->describeSdk(&version, 128, text);
            std::printf("%s\n  SDK version %d, built with \"%s\"\n", path.c_str(), version, toUtf8(text).c_str());
            for (const ModuleDescription& module : readDescription(path)) {
                for (int32_t kind : module.kinds) {
                    gmpi_sdk::RefPtr<gmpi::IMpUnknown> instance;
                    const int32_t created = library.factory()->createBare(module.id.c_str(), kind, instance.put());
                    if (created != gmpi::RESULT_OK || !instance) {
                        std::printf("  module \"%s\" kind %d: create %s\n", module.idUtf8.c_str(), kind,
                                    !instance && created == gmpi::RESULT_OK ? "returned no instance"
                                                                            : resultName(created));
                        ++failures;
                        continue;
                    }
                    const char* const name = kindName(instance.get(), kind);
                    const int32_t left = instance.detach()->release();
                    std::printf("  module \"%s\" kind %d (%s): created and released%s\n", module.idUtf8.c_str(), kind,
                                name, left == 0 ? "" : " (release did not destroy it)");
                    if (left != 0) ++failures;
                }
            }
        } catch (const std::exception& e) {
            std::fprintf(stderr, "kvxhost info: %s\n", e.what());
            ++failures;
        }
    }
    return failures == 0 ? 0 : 1;
}

}  // namespace kvxhost
