/*
 * Converts framework UTF-16 text to UTF-8, and turns result codes and byte counts into words for
 * messages.
 */
#include "Text.h"

#include <cstdio>

#include "Guid.h"

namespace kvxhost {

std::string toUtf8(const std::u16string& text) { return gmpi_sdk::utf16ToUtf8(text); }

const char* resultName(int32_t result) {
    switch (result) {
        case gmpi::RESULT_OK: return "ok";
        case gmpi::RESULT_FAIL: return "failed (RESULT_FAIL)";
        case gmpi::RESULT_UNSUPPORTED: return "unsupported (RESULT_UNSUPPORTED)";
        default: return "unexpected result code";
    }
}

std::string sizeText(size_t bytes) {
    char text[32];
    // Sizes below 1 MiB are shown in KB: 1536 bytes gives 1.5 KB, and 2097152 gives 2.0 MB.
    if (bytes < 1024 * 1024)
        std::snprintf(text, sizeof text, "%.1f KB", static_cast<double>(bytes) / 1024.0);
    else
        std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / (1024.0 * 1024.0));
    return text;
}

}  // namespace kvxhost
