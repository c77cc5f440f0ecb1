/*
 * Builds a graphics GUI from a loaded library and drives it the way a host would. The constructor
 * links the recording graphics host to the recording GUI host before it creates the GUI, then asks
 * the GUI for its graphics interface; either failure throws. Pin values go through receivePinValue
 * and then pinUpdated, while arrange, render and pointer input go straight to the graphics
 * interface. hostOps keeps only the graphics recording's calls whose target is 0.
 */
#include "GraphicsHarness.h"

#include <stdexcept>
#include <vector>

#include "InterfaceIds.h"

namespace kvx_test {

GraphicsHarness::GraphicsHarness(const std::string& libraryName, const char16_t* id, bool offerGraphicsHost)
    : library(libraryName) {
    // Set before createGui, so the host object is complete when createGui attaches it.
    graphics.host().delegate = guiHost.unknown();
    graphics.host().offerGraphicsHost = offerGraphicsHost;
    gui = library.createGui(id, graphics.hostObject());
    if (!gui) throw std::runtime_error("cannot create the GUI");
    gui->queryInterface(gmpi::MP_IID_GRAPHICS4, gfx.put());
    if (!gfx) throw std::runtime_error("the GUI has no graphics face");
}

// Drops the graphics face before the GUI reference. The members are then destroyed in reverse
// order (graphics, guiHost, library), so the library is unloaded last.
GraphicsHarness::~GraphicsHarness() {
    gfx.reset();
    gui.reset();
}

namespace {
int32_t deliver(gmpi::IMpUserInterface2B& gui, int32_t pin, const void* data, size_t size) {
    const int32_t received = gui.receivePinValue(pin, 0, static_cast<int32_t>(size), data);
    const int32_t updated = gui.pinUpdated(pin, 0);
    // Both calls are always made; a failed receivePinValue result takes precedence over
    // pinUpdated's.
    return received != gmpi::RESULT_OK ? received : updated;
}
}  // namespace

int32_t GraphicsHarness::set(int32_t pin, bool value) {
    const uint8_t byte = value ? 1 : 0;
    return deliver(*gui.get(), pin, &byte, 1);
}
int32_t GraphicsHarness::set(int32_t pin, int32_t value) { return deliver(*gui.get(), pin, &value, 4); }
int32_t GraphicsHarness::set(int32_t pin, float value) { return deliver(*gui.get(), pin, &value, 4); }
int32_t GraphicsHarness::set(int32_t pin, const std::u16string& text) {
    // The size is in bytes: two per UTF-16 code unit, with no terminator.
    return deliver(*gui.get(), pin, text.data(), text.size() * 2);
}

int32_t GraphicsHarness::arrange(float left, float top, float right, float bottom) {
    const gmpi::Rect r{left, top, right, bottom};
    return gfx->arrange(&r);
}

void GraphicsHarness::clear() {
    guiHost.clear();
    graphics.clear();
}

std::vector<std::string> GraphicsHarness::hostOps() const {
    std::vector<std::string> names;
    for (const auto& c : graphics.calls())
        if (c.target == 0) names.push_back(c.op);
    return names;
}

}  // namespace kvx_test
