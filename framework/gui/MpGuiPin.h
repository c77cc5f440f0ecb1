// MpGuiPin<T>: a typed GUI pin holding bool, int (32-bit), float or UTF-16 text.
//
// The host's values arrive through storeRawValue and are never sent back by the pin.
// Module code writes the pin by assignment; an assignment that changes the value is
// sent to the host at once (transmitPinValue of the owner, voice 0), so modules may
// assign outputs freely after every input change. Assigning one pin to another copies
// the value, not the pin's identity.
//
// Raw forms: bool 1 byte (0 false), int and float 4 bytes, text 2 bytes per UTF-16
// code unit without the terminator.
#pragma once

#include <cstring>
#include <string>
#include <type_traits>

#include "MpGuiPinBase.h"

namespace gmpi_sdk {

/// A GUI pin of bool, int32_t, float or UTF-16 text. [UI thread] Read it, and assign it to
/// send a changed value to the host; a worker thread does so only under the GUI's lock.
template <class T>
class MpGuiPin : public MpGuiPinBase {
    static_assert(std::is_same<T, bool>::value || std::is_same<T, int32_t>::value || std::is_same<T, float>::value ||
                      std::is_same<T, std::u16string>::value,
                  "GUI pins hold bool, int32_t, float or std::u16string");

public:
    /// [UI thread] A pin is a member of its GUI, registered in the GUI's constructor.
    MpGuiPin() = default;
    /// [UI thread] Copies the other pin's value (not its identity), sending it if changed.
    MpGuiPin& operator=(const MpGuiPin& other) {
        setValue(other.value_);
        return *this;
    }
    /// [UI thread] As setValue(newValue).
    MpGuiPin& operator=(const T& newValue) {
        setValue(newValue);
        return *this;
    }

    /// [UI thread] Takes a value delivered by the host; true when it replaced the value.
    bool storeRawValue(int32_t voice, int32_t size, const void* data) override;
    /// [any thread] The pin's gmpi::PinDatatype, from T.
    int32_t getDatatype() const override;
    /// [UI thread] Byte size of the raw value (text: the terminator not counted).
    virtual int32_t getSize() const;
    /// [UI thread] Address of the raw value (text: terminated).
    virtual const void* getData() const;
    /// A reserved query: always 0.
    virtual int32_t reservedQuery() const { return 0; }

    /// [UI thread] The value the host or the module set last.
    const T& getValue() const noexcept { return value_; }
    /// [UI thread] As getValue().
    operator const T&() const noexcept { return value_; }

    /// [UI thread] Stores v and sends it to the host, unless it equals the stored value.
    void setValue(const T& v) {
        if (v == value_) return;
        value_ = v;
        sendToHost();
    }
    /// [UI thread] Sends the stored value to the host (pin index, size, bytes, voice 0).
    void sendToHost() const { transmit(getSize(), getData()); }

protected:
    T value_{};  ///< the stored value
};

template <class T>
bool MpGuiPin<T>::storeRawValue(int32_t, int32_t size, const void* data) {
    if constexpr (std::is_same<T, bool>::value) {
        // A 4-byte value counts as an int; otherwise the first byte decides. The pin
        // keeps a genuine bool (a byte of 2 is stored as true), so that reading it is
        // always defined; the answer compares the byte as delivered.
        if (size <= 0) return false;
        if (size == 4) {
            int32_t word;
            std::memcpy(&word, data, 4);
            value_ = word != 0;
            return true;
        }
        uint8_t byte;
        std::memcpy(&byte, data, 1);
        if (size == 1 && byte == static_cast<uint8_t>(value_)) return false;
        value_ = byte != 0;
        return true;
    } else if constexpr (std::is_same<T, std::u16string>::value) {
        const size_t units = static_cast<size_t>(size) / 2;  // an odd last byte is dropped
        if (units == value_.size() && size % 2 == 0 && (units == 0 || std::memcmp(value_.data(), data, units * 2) == 0))
            return false;
        std::u16string text(units, u'\0');
        if (units != 0) std::memcpy(&text[0], data, units * 2);  // data need not be aligned
        value_.swap(text);
        return true;
    } else {
        // Never more than the value's 4 bytes; a shorter value replaces its first bytes.
        if (size == 4 && std::memcmp(&value_, data, 4) == 0) return false;
        const size_t count = size < 4 ? static_cast<size_t>(size) : 4;
        if (count != 0) std::memcpy(&value_, data, count);
        return true;
    }
}

template <class T>
int32_t MpGuiPin<T>::getDatatype() const {
    if constexpr (std::is_same<T, bool>::value) return gmpi::DATATYPE_BOOL;
    if constexpr (std::is_same<T, int32_t>::value) return gmpi::DATATYPE_INT;
    if constexpr (std::is_same<T, float>::value) return gmpi::DATATYPE_FLOAT;
    return gmpi::DATATYPE_TEXT;
}

template <class T>
int32_t MpGuiPin<T>::getSize() const {
    if constexpr (std::is_same<T, std::u16string>::value)
        return static_cast<int32_t>(value_.size() * sizeof(char16_t));
    else
        return static_cast<int32_t>(sizeof(T));
}

template <class T>
const void* MpGuiPin<T>::getData() const {
    if constexpr (std::is_same<T, std::u16string>::value)
        return value_.c_str();
    else
        return &value_;
}

}  // namespace gmpi_sdk
