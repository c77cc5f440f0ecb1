// A GUI used only by the tests, compiled into them: one pin of each type, pins with
// and without handlers, an explicit index, a taken index, and a handler that throws.
// Handlers log "<name> <voice>", so tests see which ran and in what order.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "KvGuiInvisibleBase.h"
#include "MpGuiPin.h"
#include "RefCounted.h"
#include "StringGuiPin.h"

namespace kvx_test {

class ProbeGui final : public gmpi_sdk::RefCounted<gmpi_sdk::KvGuiInvisibleBase> {
public:
    // Pins: 0 bool, 1 int, 2 float (no handler), 3 text, 10 int (explicit index),
    // 11 int (next free after 10), 12 bool whose handler throws; `shadow` asks for the
    // taken index 1 and stays out of the registry.
    explicit ProbeGui(bool* destroyed = nullptr) : destroyed_(destroyed) {
        registerGuiPin(boolPin, &ProbeGui::onBool);
        registerGuiPin(intPin, &ProbeGui::onInt);
        registerGuiPin(floatPin);
        registerGuiPin(textPin, &ProbeGui::onText);
        registerGuiPin(10, explicitPin, &ProbeGui::onExplicit);
        registerGuiPin(afterExplicit);
        registerGuiPin(1, shadow, &ProbeGui::onShadow);
        registerGuiPin(throwing, &ProbeGui::onThrow);
    }
    ~ProbeGui() override {
        if (destroyed_ != nullptr) *destroyed_ = true;
    }

    void onBool(int32_t voice) { log.push_back("bool " + std::to_string(voice)); }
    void onInt(int32_t voice) { log.push_back("int " + std::to_string(voice)); }
    void onText(int32_t voice) { log.push_back("text " + std::to_string(voice)); }
    void onExplicit(int32_t voice) { log.push_back("explicit " + std::to_string(voice)); }
    void onShadow(int32_t voice) { log.push_back("shadow " + std::to_string(voice)); }
    void onThrow(int32_t) { throw std::runtime_error("handler failed"); }

    using MpGuiBase2::getHost;

    bool* destroyed_;
    std::vector<std::string> log;
    gmpi_sdk::MpGuiPin<bool> boolPin;
    gmpi_sdk::MpGuiPin<int32_t> intPin;
    gmpi_sdk::MpGuiPin<float> floatPin;
    gmpi_sdk::StringGuiPin textPin;
    gmpi_sdk::MpGuiPin<int32_t> explicitPin;
    gmpi_sdk::MpGuiPin<int32_t> afterExplicit;
    gmpi_sdk::MpGuiPin<int32_t> shadow;
    gmpi_sdk::MpGuiPin<bool> throwing;
};

}  // namespace kvx_test
