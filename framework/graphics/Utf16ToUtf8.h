// UTF-16 to UTF-8 conversion for text handed to the host's drawing and menu calls.
//
// One converter serves every call in the library; it is created on first use under the
// thread-safe initialisation of a function-local static. It keeps no state between
// calls, so it may be used from any thread. Invalid UTF-16 (a lone high or low
// surrogate) never stops a conversion: each unpaired surrogate becomes U+FFFD, so a
// control's render never fails on the text of a pin.
#pragma once

#include <string>
#include <string_view>

namespace gmpi_gui {

/// The UTF-16 to UTF-8 converter the drawing wrappers share. [any thread] Holds no state
/// that a call changes.
class Utf16ToUtf8 {
public:
    /// The library's converter.
    static const Utf16ToUtf8& shared();

    /// Throws only what allocating the result throws.
    std::string convert(std::u16string_view text) const;
    /// Appends to out; out's earlier content is kept.
    void append(std::u16string_view text, std::string& out) const;
};

/// Utf16ToUtf8::shared().convert(text)
std::string toUtf8(std::u16string_view text);

}  // namespace gmpi_gui
