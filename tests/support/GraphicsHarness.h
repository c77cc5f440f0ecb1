// Drives one graphics GUI of a built library through its interfaces, as a host would:
// the library is loaded with dlopen, the GUI created (kind 2) and attached to one host
// object that offers the recording graphics services (IGraphicsHost, drawing contexts,
// menus) and, through them, a RecordingGuiHost for pin values and processor messages.
#pragma once

#include <cstdint>
#include <string>

#include "IMpGraphics.h"
#include "LoadedLibrary.h"
#include "RecordingGraphics.h"
#include "RecordingGuiHost.h"

namespace kvx_test {

class GraphicsHarness {
public:
    // Arranges nothing; call arrange before drawing. offerGraphicsHost false attaches to a
    // host without IGraphicsHost.
    GraphicsHarness(const std::string& library, const char16_t* id, bool offerGraphicsHost = true);
    // Releases the GUI, then closes the menus left open, then unloads the library.
    ~GraphicsHarness();
    GraphicsHarness(const GraphicsHarness&) = delete;
    GraphicsHarness& operator=(const GraphicsHarness&) = delete;

    // receivePinValue then pinUpdated, as a host delivers a value.
    int32_t set(int32_t pin, bool value);
    int32_t set(int32_t pin, int32_t value);
    int32_t set(int32_t pin, float value);
    int32_t set(int32_t pin, const std::u16string& text);

    int32_t arrange(float left, float top, float right, float bottom);
    kvxhost::RecordingGraphics::RenderOutcome render() { return graphics.render(gfx.get()); }
    int32_t down(int32_t flags, float x, float y) { return gfx->onPointerDown(flags, {x, y}); }
    int32_t move(int32_t flags, float x, float y) { return gfx->onPointerMove(flags, {x, y}); }
    int32_t up(int32_t flags, float x, float y) { return gfx->onPointerUp(flags, {x, y}); }
    int32_t wheel(int32_t flags, int32_t delta) { return gfx->onMouseWheel(flags, delta, {0.0f, 0.0f}); }

    // Forgets what both hosts recorded so far.
    void clear();
    // The names of the graphics host's calls (target 0) so far, in order.
    std::vector<std::string> hostOps() const;

    LoadedLibrary library;
    RecordingGuiHost guiHost;
    kvxhost::RecordingGraphics graphics;
    gmpi_sdk::RefPtr<gmpi::IMpUserInterface2B> gui;
    gmpi_sdk::RefPtr<gmpi_gui_api::IMpGraphics4> gfx;
};

}  // namespace kvx_test
