// A plain-value IString: declare one, pass it to a host call that returns text,
// read it back. It is never reference counted and never destroyed through release().
#pragma once

#include <string>

#include "IString.h"

namespace gmpi_sdk {

class MpString final : public gmpi::IString {
public:
    int32_t queryInterface(const gmpi::MpGuid& iid, void** out) noexcept override;
    int32_t addRef() noexcept override { return 1; }
    int32_t release() noexcept override { return 1; }

    int32_t assign(const char* bytes, int32_t count) noexcept override;
    int32_t length() noexcept override { return static_cast<int32_t>(text_.size()); }
    const char* bytes() noexcept override { return text_.c_str(); }

    const std::string& str() const noexcept { return text_; }

private:
    std::string text_;
};

}  // namespace gmpi_sdk
