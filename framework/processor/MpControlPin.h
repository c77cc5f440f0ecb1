// Control pins: a typed value that changes at exact sample positions.
// MpControlPin<T, direction, datatype>: int (8), float (6) and bool (4) values.
//
// Bool pins keep the raw byte the host sent (a one-byte event holding 2 stores 2),
// because some modules act only on a byte of exactly 1; getValue() reads it as a bool.
#pragma once

#include <cstring>
#include <type_traits>

#include "MpPin.h"

namespace gmpi_sdk {

/// A control pin's value of type T (int32_t, float or bool) and its "updated now" mark.
/// [audio thread] Everything here is called from runBlock and its handlers.
template <class T, int32_t Datatype>
class MpControlPinBase : public MpPinBase {
    static_assert(std::is_same<T, int32_t>::value || std::is_same<T, float>::value || std::is_same<T, bool>::value,
                  "control pins hold int, float or bool");

public:
    /// How the value is held: a bool as the byte the host sent.
    using Storage = typename std::conditional<std::is_same<T, bool>::value, uint8_t, T>::type;

    void bindBuffer(float*) override {}
    int32_t datatype() const override { return Datatype; }
    PinHandler defaultHandler() const override { return nullptr; }

    void preEvent(const gmpi::TimedEvent* event) override {
        if (event->kind != gmpi::EVENT_PIN_VALUE) return;
        storeRaw(event->safeSize(), event->bytes());
        updatedNow_ = true;
    }
    void postEvent(const gmpi::TimedEvent* event) override {
        if (event->kind == gmpi::EVENT_PIN_VALUE) updatedNow_ = false;
    }
    void sendInitial() override { sendValue(valueSize(), valuePointer(), -1); }

    /// [audio thread] Copies a raw value into the pin. Never writes past the value: surplus bytes are
    /// ignored, and a short int or float value replaces only its first bytes.
    virtual void storeRaw(int32_t size, const void* data) {
        if (size <= 0 || data == nullptr) return;
        if constexpr (std::is_same<T, bool>::value) {
            if (size == 4) {
                int32_t word;
                std::memcpy(&word, data, 4);
                value_ = static_cast<Storage>(word != 0 ? 1 : 0);
            } else {
                std::memcpy(&value_, data, 1);
            }
        } else {
            std::memcpy(&value_, data,
                        size < static_cast<int32_t>(sizeof(Storage)) ? static_cast<size_t>(size) : sizeof(Storage));
        }
    }
    /// [audio thread] The size of the value as it is sent.
    virtual int32_t valueSize() const { return static_cast<int32_t>(sizeof(Storage)); }
    /// [audio thread] The value's bytes as they are sent.
    virtual const void* valuePointer() const { return &value_; }

    /// [audio thread] The value at the owner's current position.
    T getValue() const noexcept { return static_cast<T>(value_); }
    /// [audio thread] As getValue().
    operator T() const noexcept { return getValue(); }
    /// [audio thread] The stored byte of a bool pin, 0 or 1 unless the host sent another byte.
    Storage raw() const noexcept { return value_; }
    /// [audio thread] True during the instant at which a new value arrived (in the
    /// pin's handler and in pinsChanged).
    bool updatedNow() const noexcept { return updatedNow_; }

    /// [audio thread] Sends bytes as this pin's value at a position of this block (-1: the owner's
    /// current position; beyond the block: the host delivers it in a later block).
    void sendValue(int32_t size, const void* data, int32_t position = -1) {
        if (gmpi::IProcessorHost* const processorHost = host())
            processorHost->sendPinValue(resolvePosition(position), index_, size, data);
    }
    /// [audio thread] Stores and sends a new value; an unchanged value sends nothing.
    void assignValue(T newValue, int32_t position = -1) {
        const auto stored = static_cast<Storage>(newValue);
        if (stored == value_) return;
        value_ = stored;
        sendValue(valueSize(), valuePointer(), position);
    }
    /// [audio thread] Stores without sending, for modules that send separately.
    void setValueRaw(T newValue) noexcept { value_ = static_cast<Storage>(newValue); }

protected:
    Storage value_{};          ///< the value (a bool's raw byte)
    bool updatedNow_ = false;  ///< see updatedNow()
};

/// A control pin of one direction: IntInPin, FloatOutPin, BoolInPin and the others below.
template <class T, int32_t Direction, int32_t Datatype>
class MpControlPin final : public MpControlPinBase<T, Datatype> {
public:
    int32_t direction() const override { return Direction; }
};

using IntInPin = MpControlPin<int32_t, MpPinBase::INPUT, gmpi::DATATYPE_INT>;
using IntOutPin = MpControlPin<int32_t, MpPinBase::OUTPUT, gmpi::DATATYPE_INT>;
using FloatInPin = MpControlPin<float, MpPinBase::INPUT, gmpi::DATATYPE_FLOAT>;
using FloatOutPin = MpControlPin<float, MpPinBase::OUTPUT, gmpi::DATATYPE_FLOAT>;
using BoolInPin = MpControlPin<bool, MpPinBase::INPUT, gmpi::DATATYPE_BOOL>;
using BoolOutPin = MpControlPin<bool, MpPinBase::OUTPUT, gmpi::DATATYPE_BOOL>;

}  // namespace gmpi_sdk
