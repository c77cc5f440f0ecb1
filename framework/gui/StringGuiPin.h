// StringGuiPin: the text pin of GUI modules, UTF-16 code units as char16_t.
#pragma once

#include <string>

#include "MpGuiPin.h"

namespace gmpi_sdk {

class StringGuiPin final : public MpGuiPin<std::u16string> {
public:
    using MpGuiPin<std::u16string>::operator=;
    StringGuiPin& operator=(const StringGuiPin& other) {
        setValue(other.getValue());
        return *this;
    }
    StringGuiPin() = default;
    StringGuiPin(const StringGuiPin&) = delete;

    // Further assignment forms (e.g. from UTF-8 text) convert to UTF-16 and go through
    // setValue, so that they compare and send exactly like a UTF-16 assignment.
};

}  // namespace gmpi_sdk
