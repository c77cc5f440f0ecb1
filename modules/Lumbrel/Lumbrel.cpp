// Lumbrel: an invisible OR gate over any number of bool GUI inputs. The inputs are not
// pin objects: every pin index from 1 up is an input, so the host decides how many
// there are. Pin 0 is the output; a value the host delivers on pin 0 is sent straight
// back, and the module's own output is left as computed from the inputs.
//
// A hostile or broken host could deliver an index near 2^31 and make the input bits
// grow to hundreds of megabytes, so inputs are limited to indexes 1..maxInputIndex;
// higher indexes, like negative ones, are refused with RESULT_FAIL and change nothing.
#include <cstring>
#include <vector>

#include "GuiRegistration.h"
#include "KvGuiInvisibleBase.h"
#include "MpGuiPin.h"
#include "RefCounted.h"

using namespace gmpi_sdk;

class LumbrelGui final : public RefCounted<KvGuiInvisibleBase> {
public:
    static constexpr int32_t maxInputIndex = 4095;

    LumbrelGui() { registerGuiPin(output_); }

    int32_t receivePinValue(int32_t pin, int32_t voice, int32_t size, const void* data) noexcept override {
        if (pin < 0 || pin > maxInputIndex) return gmpi::RESULT_FAIL;
        if (size < 0 || (size > 0 && data == nullptr)) return gmpi::RESULT_FAIL;
        if (pin == 0) {
            transmitPinValue(0, size, data, 0);
            return gmpi::RESULT_OK;
        }
        (void)voice;
        try {
            if (static_cast<size_t>(pin) >= inputs_.size()) inputs_.resize(static_cast<size_t>(pin) + 1, false);
        } catch (...) {
            return gmpi::RESULT_FAIL;
        }
        inputs_[static_cast<size_t>(pin)] = isTrue(size, data);
        bool any = false;
        for (size_t i = 1; i < inputs_.size() && !any; ++i) any = inputs_[i];
        output_ = any;
        return gmpi::RESULT_OK;
    }

private:
    // A 4-byte value is an int; otherwise the first byte decides; no bytes is false.
    static bool isTrue(int32_t size, const void* data) {
        if (size == 4) {
            int32_t word;
            std::memcpy(&word, data, 4);
            return word != 0;
        }
        return size > 0 && *static_cast<const unsigned char*>(data) != 0;
    }

    MpGuiPin<bool> output_;
    std::vector<bool> inputs_;  // bit i: last value delivered for pin i; bit 0 unused
};

namespace {
[[maybe_unused]] const bool registered = registerGui<LumbrelGui>(u"Lumbrel");
}
