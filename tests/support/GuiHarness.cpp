/*
 * Creates a GUI from a loaded library, attaches it to a recording GUI host, and delivers typed
 * values to it as byte vectors. Each typed set copies the value's bytes into a vector and passes
 * it to setBytes, which calls receivePinValue and then pinUpdated. The destructor releases the
 * GUI's last reference itself. It then uses gtest expectations to check that this destroyed the
 * GUI and that every host reference was returned.
 */
#include "GuiHarness.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace kvx_test {

GuiHarness::GuiHarness(const std::string& libraryName, const char16_t* id) : library(libraryName) {
    gui = library.createGui(id, host.unknown());
    if (!gui) throw std::runtime_error("cannot create the GUI");
}

// A harness that still holds its GUI gives the last reference back itself, and checks
// that this destroys it and that it gave back every reference to the host.
GuiHarness::~GuiHarness() {
    if (gui) {
        // detach hands over the reference without the RefPtr releasing it again, so the count
        // release returns can be checked; 0 means this was the last reference.
        EXPECT_EQ(gui.detach()->release(), 0) << "the last release must destroy the GUI";
    }
    EXPECT_EQ(host.leakedRefs(), 0) << "host references the GUI kept";
}

int32_t GuiHarness::deliver(int32_t pin, int32_t size, const void* data) {
    return gui->receivePinValue(pin, 0, size, data);
}

int32_t GuiHarness::notify(int32_t pin) { return gui->pinUpdated(pin, 0); }

int32_t GuiHarness::setBytes(int32_t pin, const std::vector<uint8_t>& bytes) {
    const int32_t received = deliver(pin, static_cast<int32_t>(bytes.size()), bytes.data());
    const int32_t updated = notify(pin);
    // pinUpdated is sent even after a failed receivePinValue, but the failure is what gets
    // returned.
    return received != gmpi::RESULT_OK ? received : updated;
}

int32_t GuiHarness::set(int32_t pin, bool value) { return setBytes(pin, {static_cast<uint8_t>(value ? 1 : 0)}); }

int32_t GuiHarness::set(int32_t pin, int32_t value) {
    const auto* p = reinterpret_cast<const uint8_t*>(&value);
    // Copies the four bytes of the value in the machine's native byte order.
    return setBytes(pin, std::vector<uint8_t>(p, p + 4));
}

int32_t GuiHarness::set(int32_t pin, float value) {
    const auto* p = reinterpret_cast<const uint8_t*>(&value);
    return setBytes(pin, std::vector<uint8_t>(p, p + 4));
}

int32_t GuiHarness::set(int32_t pin, const std::u16string& text) {
    const auto* p = reinterpret_cast<const uint8_t*>(text.data());
    return setBytes(pin, std::vector<uint8_t>(p, p + text.size() * 2));
}

std::vector<std::pair<int32_t, float>> GuiHarness::sentFloats() const {
    std::vector<std::pair<int32_t, float>> sent;
    for (const auto& c : host.calls())
        if (c.kind == GuiHostCall::PIN_VALUE) sent.emplace_back(c.pin, c.asFloat());
    return sent;
}

}  // namespace kvx_test
