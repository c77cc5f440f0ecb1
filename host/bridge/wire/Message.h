// Writing and reading the payload of a frame: plain values, byte runs and object refs,
// each 8-byte aligned. Neither allocates: both work in place in the channel's buffer, so
// the audio thread may use them. A writer that runs out of room stops writing and says
// so (ok() false); a reader past the end reads zeros and says so too.
#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "Wire.h"

namespace kvxbridge {

class Writer {
public:
    Writer() = default;
    Writer(uint8_t* begin, uint8_t* end) : at_(begin), end_(end) {}

    template <class T>
    void put(const T& value) noexcept {
        static_assert(std::is_trivially_copyable<T>::value, "only plain values cross");
        putBytes(&value, sizeof(T));
    }
    void putBytes(const void* data, uint64_t count) noexcept {
        uint8_t* to = reserve(count);
        if (to != nullptr && count > 0) std::memcpy(to, data, static_cast<size_t>(count));
    }
    // Room for count bytes, to be filled by the caller; null when there is none.
    uint8_t* reserve(uint64_t count) noexcept {
        const uint64_t padded = alignUp(count, 8);
        if (!ok_ || padded > static_cast<uint64_t>(end_ - at_)) {
            ok_ = false;
            return nullptr;
        }
        uint8_t* to = at_;
        at_ += padded;
        return to;
    }
    // A nullable pointer to one plain value: a presence flag, then the value.
    template <class T>
    void putOptional(const T* value) noexcept {
        put<uint64_t>(value != nullptr ? 1u : 0u);
        if (value != nullptr) put(*value);
    }
    // Bytes that may be absent (null): presence, count, bytes.
    void putBlock(const void* data, int64_t count) noexcept {
        put<uint64_t>(data != nullptr ? 1u : 0u);
        put<int64_t>(count);
        if (data != nullptr && count > 0) putBytes(data, static_cast<uint64_t>(count));
    }
    // A zero-terminated text that may be null (char or char16_t units).
    template <class Char>
    void putText(const Char* text) noexcept {
        int64_t units = -1;
        if (text != nullptr)
            for (units = 0; text[units] != 0;) ++units;
        put<int64_t>(units);
        if (text != nullptr) putBytes(text, static_cast<uint64_t>(units + 1) * sizeof(Char));
    }

    uint8_t* position() const noexcept { return at_; }
    bool ok() const noexcept { return ok_; }

private:
    uint8_t* at_ = nullptr;
    uint8_t* end_ = nullptr;
    bool ok_ = true;
};

class Reader {
public:
    Reader() = default;
    Reader(const uint8_t* begin, const uint8_t* end) : at_(begin), end_(end) {}

    template <class T>
    T get() noexcept {
        static_assert(std::is_trivially_copyable<T>::value, "only plain values cross");
        T value{};
        const uint8_t* from = take(sizeof(T));
        if (from != nullptr) std::memcpy(&value, from, sizeof(T));
        return value;
    }
    // count bytes in place (valid while the frame is), or null when they are not there.
    const uint8_t* take(uint64_t count) noexcept {
        const uint64_t padded = alignUp(count, 8);
        if (!ok_ || padded > static_cast<uint64_t>(end_ - at_)) {
            ok_ = false;
            return nullptr;
        }
        const uint8_t* from = at_;
        at_ += padded;
        return from;
    }
    // putOptional's value: false when it was null; *value untouched then.
    template <class T>
    bool getOptional(T* value) noexcept {
        if (get<uint64_t>() == 0) return false;
        *value = get<T>();
        return true;
    }
    // putBlock's bytes in place: null when absent; *count as written.
    const uint8_t* getBlock(int64_t* count) noexcept {
        const bool present = get<uint64_t>() != 0;
        *count = get<int64_t>();
        if (!present) return nullptr;
        static const uint8_t empty[8] = {};
        if (*count <= 0) return empty;  // present and empty: a valid pointer to nothing
        return take(static_cast<uint64_t>(*count));
    }
    // putText's text in place, zero-terminated; null when it was null.
    template <class Char>
    const Char* getText() noexcept {
        const int64_t units = get<int64_t>();
        if (units < 0) return nullptr;
        return reinterpret_cast<const Char*>(take(static_cast<uint64_t>(units + 1) * sizeof(Char)));
    }

    bool ok() const noexcept { return ok_; }

private:
    const uint8_t* at_ = nullptr;
    const uint8_t* end_ = nullptr;
    bool ok_ = true;
};

}  // namespace kvxbridge
