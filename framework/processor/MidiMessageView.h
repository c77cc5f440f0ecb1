// gmpi::midi::message_view: one MIDI message as a pointer and a byte count. It never
// owns the bytes; a view handed to a callback is valid only for that call.
#pragma once

#include <cstddef>
#include <cstdint>

namespace gmpi {
namespace midi {

/// A MIDI message's bytes, not owned: valid while the event or packet that holds them is.
/// [audio thread] A plain value.
class message_view {
public:
    /// An empty message.
    constexpr message_view() noexcept = default;
    /// A negative size is taken as empty, so a bad count from a host never turns into a
    /// huge read.
    constexpr message_view(const uint8_t* bytes, int32_t size) noexcept
        : bytes_(size > 0 ? bytes : nullptr), size_(size > 0 && bytes != nullptr ? size : 0) {}

    constexpr const uint8_t* data() const noexcept { return bytes_; }  ///< the bytes; null when empty
    constexpr int32_t size() const noexcept { return size_; }          ///< the byte count
    constexpr bool empty() const noexcept { return size_ == 0; }       ///< whether there are no bytes
    /// Unchecked: callers test size() first.
    constexpr uint8_t operator[](int32_t i) const noexcept { return bytes_[i]; }
    constexpr const uint8_t* begin() const noexcept { return bytes_; }        ///< the first byte
    constexpr const uint8_t* end() const noexcept { return bytes_ + size_; }  ///< past the last byte

private:
    const uint8_t* bytes_ = nullptr;
    int32_t size_ = 0;
};

}  // namespace midi
}  // namespace gmpi
