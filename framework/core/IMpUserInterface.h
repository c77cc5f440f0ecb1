// GUI-side interfaces of both generations.
#pragma once

#include "IMpUnknown.h"

namespace gmpi {

/// IMpUserInterface2B (and its twin IMpUserInterface2, answered alike). Slot order:
///   3 attachHost        [UI thread] RESULT_UNSUPPORTED when the host has no IGuiHost2
///   4 initialize        [UI thread] RESULT_OK
///   5 receivePinValue   [UI thread] stores the value; RESULT_FAIL for an unknown pin
///   6 reservedOperation [UI thread] RESULT_FAIL
///   7 fillContextMenu   [UI thread] sink is an IContextItemSink provider
///   8 contextItemChosen [UI thread]
///   9 queryToolTip      [UI thread] text is an IString provider
///  10 pinUpdated        [UI thread] runs the pin's handler; RESULT_FAIL for an unknown pin
struct IMpUserInterface2B : IMpUnknown {
    /// [UI thread] RESULT_UNSUPPORTED when the host has no IGuiHost2
    virtual int32_t attachHost(IMpUnknown* host) noexcept = 0;
    /// [UI thread] RESULT_OK
    virtual int32_t initialize() noexcept = 0;
    /// [UI thread] stores the value; RESULT_FAIL for an unknown pin
    virtual int32_t receivePinValue(int32_t pin, int32_t voice, int32_t size, const void* data) noexcept = 0;
    /// [UI thread] RESULT_FAIL
    virtual int32_t reservedOperation() noexcept = 0;
    /// [UI thread] sink is an IContextItemSink provider
    virtual int32_t fillContextMenu(float x, float y, IMpUnknown* sink) noexcept = 0;
    /// [UI thread]
    virtual int32_t contextItemChosen(int32_t selection) noexcept = 0;
    /// [UI thread] text is an IString provider
    virtual int32_t queryToolTip(float x, float y, IMpUnknown* text) noexcept = 0;
    /// [UI thread] runs the pin's handler; RESULT_FAIL for an unknown pin
    virtual int32_t pinUpdated(int32_t pin, int32_t voice) noexcept = 0;

protected:
    ~IMpUserInterface2B() = default;
};
using IMpUserInterface2 = IMpUserInterface2B;

/// IMpUserInterface (first generation). Slot order:
///   3 reservedA         [UI thread] 0
///   4 receivePinValue   [UI thread] as above
///   5 pinUpdated        [UI thread] as above
///   6 processorMessage  [UI thread] bytes sent by the processor through the host
///   7 reservedB, 8 reservedC  0
struct IMpUserInterface : IMpUnknown {
    /// [UI thread] 0
    virtual int32_t reservedA() noexcept = 0;
    /// [UI thread] as above
    virtual int32_t receivePinValue(int32_t pin, int32_t voice, int32_t size, const void* data) noexcept = 0;
    /// [UI thread] as above
    virtual int32_t pinUpdated(int32_t pin, int32_t voice) noexcept = 0;
    /// [UI thread] bytes sent by the processor through the host
    virtual int32_t processorMessage(int32_t id, int32_t size, const void* data) noexcept = 0;
    /// A placeholder that keeps the slots after it at their numbers; never called.
    virtual int32_t reservedB() noexcept = 0;
    /// A placeholder that keeps the slots after it at their numbers; never called.
    virtual int32_t reservedC() noexcept = 0;

protected:
    ~IMpUserInterface() = default;
};

}  // namespace gmpi
