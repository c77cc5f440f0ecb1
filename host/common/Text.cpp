#include "Text.h"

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

}  // namespace kvxhost
