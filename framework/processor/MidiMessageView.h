// gmpi::midi::message_view: one MIDI message as a pointer and a byte count. It never
// owns the bytes; a view handed to a callback is valid only for that call.
#pragma once

#include <cstddef>
#include <cstdint>

namespace gmpi {
namespace midi {

class message_view {
public:
    constexpr message_view() noexcept = default;
    // A negative size is taken as empty, so a bad count from a host never turns into a
    // huge read.
    constexpr message_view(const uint8_t* bytes, int32_t size) noexcept
        : bytes_(size > 0 ? bytes : nullptr), size_(size > 0 && bytes != nullptr ? size : 0) {}

    constexpr const uint8_t* data() const noexcept { return bytes_; }
    constexpr int32_t size() const noexcept { return size_; }
    constexpr bool empty() const noexcept { return size_ == 0; }
    // Unchecked: callers test size() first.
    constexpr uint8_t operator[](int32_t i) const noexcept { return bytes_[i]; }
    constexpr const uint8_t* begin() const noexcept { return bytes_; }
    constexpr const uint8_t* end() const noexcept { return bytes_ + size_; }

private:
    const uint8_t* bytes_ = nullptr;
    int32_t size_ = 0;
};

}  // namespace midi
}  // namespace gmpi
