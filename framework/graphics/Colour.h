// Colours for the drawing interfaces (linear light) from the forms they arrive in:
// 8-bit sRGB components, packed 0xAARRGGBB values and hexadecimal texts on pins.
#pragma once

#include <cstdint>
#include <string_view>

#include "DrawingTypes.h"

namespace gmpi_gui {

using gmpi_gui_api::Color;

/// r, g, b through toLinear; the opacity as given (1.0 for opaque colours).
Color colourFromBytes(uint8_t red, uint8_t green, uint8_t blue, float alpha = 1.0f) noexcept;

/// 0xAARRGGBB: the components through toLinear, the alpha byte scaled by 1/255.
Color colourFromPacked(uint32_t argb) noexcept;

/// The packed value of a colour text: the text read as an unsigned hexadecimal number
/// (leading white space skipped, an optional sign, an optional "0x", reading stops at
/// the first character that is not a hexadecimal digit; no digits give 0, a value past
/// 32 bits gives 0xFFFFFFFF, a minus sign negates modulo 2^32), with 0xFF000000 ORed in
/// when the text has fewer than 7 UTF-16 units. So "RRGGBB" is opaque and "AARRGGBB"
/// carries its own alpha. Any text of any length is read; nothing is thrown.
uint32_t parseColourText(std::u16string_view text) noexcept;

/// colourFromPacked(parseColourText(text)).
Color colourFromText(std::u16string_view text) noexcept;

}  // namespace gmpi_gui
