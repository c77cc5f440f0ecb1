// A GUI pin's value written as a number or a text, and handed to a GUI as the host does:
// receivePinValue with the value's bytes (a text as its UTF-16 code units), then
// pinUpdated. For tests and benchmarks that set up drawn controls.
#pragma once

#include <cstdint>
#include <string>
#include <type_traits>
#include <variant>

#include "IMpUserInterface.h"

namespace kvx_test {

using PinValue = std::variant<float, int32_t, std::u16string>;

struct Pin {
    int32_t index;
    PinValue value;
};

inline void deliver(gmpi::IMpUserInterface2B& gui, const Pin& pin) {
    std::visit(
        [&](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::u16string>) {
                gui.receivePinValue(pin.index, 0, static_cast<int32_t>(v.size() * 2), v.data());
            } else {
                gui.receivePinValue(pin.index, 0, static_cast<int32_t>(sizeof v), &v);
            }
        },
        pin.value);
    gui.pinUpdated(pin.index, 0);
}

}  // namespace kvx_test
