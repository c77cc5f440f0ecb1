// A plain-value IString: declare one, pass it to a host call that returns text,
// read it back. It is never reference counted and never destroyed through release().
#pragma once

#include <string>

#include "IString.h"

namespace gmpi_sdk {

/// Text a host call returns (a tooltip, a resource path): pass its address, read str().
/// [the caller's thread] Lives on the caller's stack; never counted.
class MpString final : public gmpi::IString {
public:
    /// [the caller's thread] IString and IMpUnknown give this object.
    int32_t queryInterface(const gmpi::MpGuid& iid, void** out) noexcept override;
    int32_t addRef() noexcept override { return 1; }   ///< not counted: always 1
    int32_t release() noexcept override { return 1; }  ///< not counted: always 1

    /// [the caller's thread] The host's text: `count` UTF-8 bytes.
    int32_t assign(const char* bytes, int32_t count) noexcept override;
    /// [the caller's thread] The text's length in bytes.
    int32_t length() noexcept override { return static_cast<int32_t>(text_.size()); }
    /// [the caller's thread] The text, terminated.
    const char* bytes() noexcept override { return text_.c_str(); }

    /// [the caller's thread] The text the host assigned, UTF-8.
    const std::string& str() const noexcept { return text_; }

private:
    std::string text_;
};

}  // namespace gmpi_sdk
