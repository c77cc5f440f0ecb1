// Drives one GUI instance of a built library through its interface, as a host would:
// the library is loaded with dlopen, the GUI created (kind 2) and attached to a
// RecordingGuiHost, and values are delivered with receivePinValue then pinUpdated.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "LoadedLibrary.h"
#include "RecordingGuiHost.h"

namespace kvx_test {

class GuiHarness {
public:
    GuiHarness(const std::string& library, const char16_t* id);
    ~GuiHarness();
    GuiHarness(const GuiHarness&) = delete;
    GuiHarness& operator=(const GuiHarness&) = delete;

    // receivePinValue then pinUpdated, as a host delivers a value; answers pinUpdated's
    // result, or receivePinValue's when that failed.
    int32_t set(int32_t pin, bool value);
    int32_t set(int32_t pin, int32_t value);
    int32_t set(int32_t pin, float value);
    int32_t set(int32_t pin, const std::u16string& text);
    int32_t setBytes(int32_t pin, const std::vector<uint8_t>& bytes);
    // receivePinValue alone.
    int32_t deliver(int32_t pin, int32_t size, const void* data);
    // pinUpdated alone.
    int32_t notify(int32_t pin);

    // Pin values the GUI sent, as (pin, float) etc., in order.
    std::vector<std::pair<int32_t, float>> sentFloats() const;

    LoadedLibrary library;
    RecordingGuiHost host;
    gmpi_sdk::RefPtr<gmpi::IMpUserInterface2B> gui;  // released before the host goes
};

}  // namespace kvx_test
