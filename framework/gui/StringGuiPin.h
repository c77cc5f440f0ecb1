// StringGuiPin: the text pin of GUI modules, UTF-16 code units as char16_t.
#pragma once

#include <string>

#include "MpGuiPin.h"
#include "Utf8.h"

namespace gmpi_sdk {

/// A GUI text pin: UTF-16 text, assigned from UTF-16 or UTF-8. [UI thread]
class StringGuiPin final : public MpGuiPin<std::u16string> {
public:
    using MpGuiPin<std::u16string>::operator=;
    /// [UI thread] Copies the other pin's text, sending it if changed.
    StringGuiPin& operator=(const StringGuiPin& other) {
        setValue(other.getValue());
        return *this;
    }
    StringGuiPin() = default;
    StringGuiPin(const StringGuiPin&) = delete;

    /// [UI thread] UTF-8 text, converted to UTF-16 (see utf8ToUtf16), then compared and sent exactly
    /// like a UTF-16 assignment.
    StringGuiPin& operator=(const std::string& utf8) {
        setValue(utf8ToUtf16(utf8));
        return *this;
    }
};

}  // namespace gmpi_sdk
