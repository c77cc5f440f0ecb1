// A processor used only by the tests: it logs every routine run, handler call and
// pinsChanged, so the tests can check how a block was split and dispatched.
#pragma once

#include <string>
#include <vector>

#include "AudioPins.h"
#include "MpBase2.h"
#include "MpControlPin.h"

namespace kvx_test {

class ProbeModule final : public gmpi_sdk::MpBase2 {
public:
    // Pins: 0 int in (handler), 1 int in, 2 bool in, 3 audio in, 4 audio out, 5 int out, 6 float in.
    ProbeModule() {
        registerPin(intIn, &ProbeModule::onInt);
        registerPin(intIn2);
        registerPin(boolIn);
        registerPin(audioIn);
        registerPin(audioOut);
        registerPin(intOut);
        registerPin(floatIn);
        setProcessRoutine(&ProbeModule::subProcess);
    }

    void subProcess(int32_t count) {
        log.push_back("run " + std::to_string(blockPosition()) + "+" + std::to_string(count));
    }
    void onInt(const gmpi::TimedEvent* e) {
        log.push_back("handler " + std::to_string(e->pin) + " updated=" + std::to_string(intIn.updatedNow()) +
                      std::to_string(intIn2.updatedNow()));
    }
    void pinsChanged() override {
        log.push_back("pinsChanged at " + std::to_string(blockPosition()) +
                      " updated=" + std::to_string(intIn.updatedNow()) + std::to_string(intIn2.updatedNow()));
    }
    void onMidi(int32_t pin, const uint8_t*, int32_t size) override {
        log.push_back("midi " + std::to_string(pin) + " size " + std::to_string(size));
    }

    using MpBase2::forceSleep;
    using MpBase2::setProcessRoutine;
    int32_t countdown() const { return sleepCountdown(); }
    int32_t mode() const { return sleepMode(); }

    gmpi_sdk::IntInPin intIn;
    gmpi_sdk::IntInPin intIn2;
    gmpi_sdk::BoolInPin boolIn;
    gmpi_sdk::AudioInPin audioIn;
    gmpi_sdk::AudioOutPin audioOut;
    gmpi_sdk::IntOutPin intOut;
    gmpi_sdk::FloatInPin floatIn;
    std::vector<std::string> log;
};

}  // namespace kvx_test
