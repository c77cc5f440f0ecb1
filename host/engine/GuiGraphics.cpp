#include "GuiGraphics.h"

#include <algorithm>
#include <cmath>

#include "../graphics/DrawnControl.h"
#include "GraphicsServices.h"
#include "InterfaceIds.h"

namespace kvxhost::engine {

GuiGraphics::GuiGraphics(gmpi::IMpUnknown* guiHost) { graphics_.host().delegate = guiHost; }

GuiGraphics::GuiGraphics(graphics::GraphicsServices& services, gmpi::IMpUserInterface2B& gui, gmpi::IMpUnknown* guiHost,
                         const gmpi::Rect& rect)
    : panel_(std::make_unique<graphics::DrawnControl>(services, gui, guiHost)), layout_(rect) {}

GuiGraphics::~GuiGraphics() = default;

gmpi::IMpUnknown* GuiGraphics::hostObject() { return panel_ ? panel_->host().unknown() : graphics_.hostObject(); }

// A control on the panel is arranged in coordinates of its own, (0, 0) at its top-left
// corner, as a host that gives each control a view of its own: the controls draw, clip and
// hit-test in the coordinates of their layout rectangle, some taking pointer positions as
// they come. The panel translates when it draws them and when it passes the pointer on.
void GuiGraphics::placeOnPanel() {
    panel_->place({0.0f, 0.0f, layout_.right - layout_.left, layout_.bottom - layout_.top});
}

void GuiGraphics::attached(gmpi::IMpUnknown* gui) {
    if (panel_) {
        placeOnPanel();
        return;
    }
    gui->queryInterface(gmpi::MP_IID_GRAPHICS4, face_.put());
    layOut();
}

bool GuiGraphics::turn() {
    if (panel_) {
        if (!panel_->host().takeLayoutRequest()) return false;
        placeOnPanel();  // the panel decides where a control goes; it may have measured anew
        return true;
    }
    bool asked = false;
    for (const GfxCall& call : graphics_.calls()) asked = asked || call.op == "requestLayout";
    graphics_.clear();  // what the GUI asked for is handled; the log need not grow
    if (asked) layOut();
    return asked;
}

void GuiGraphics::release() {
    if (panel_) panel_->close();
    face_.reset();
}

// The size the GUI wants for an available square of the default size, at the origin; a
// size that is no usable number gives the default.
void GuiGraphics::layOut() {
    if (!face_) return;
    gmpi_gui_api::Size desired{defaultSize, defaultSize};
    face_->measure({defaultSize, defaultSize}, &desired);
    const auto usable = [](float v) { return std::isfinite(v) && v >= 1.0f ? v : defaultSize; };
    layout_ = {0.0f, 0.0f, usable(desired.width), usable(desired.height)};
    face_->arrange(&layout_);
}

std::vector<std::string> GuiGraphics::leftBehind() {
    std::vector<std::string> problems;
    if (panel_) {
        const int32_t kept = panel_->host().leakedRefs();
        if (kept != 0)
            problems.push_back((kept > 0 ? "kept " : "released more often than it took ") +
                               std::to_string(std::abs(kept)) + " reference(s) to the graphics host");
        return problems;
    }
    for (FakePopupMenu* menu : graphics_.menus()) menu->complete(-1);
    const int32_t kept = graphics_.host().refs() - 1;
    if (kept != 0)
        problems.push_back((kept > 0 ? "kept " : "released more often than it took ") + std::to_string(std::abs(kept)) +
                           " reference(s) to the graphics host");
    const std::vector<std::string> live = graphics_.liveObjects();
    if (!live.empty()) {
        std::string names;
        for (const std::string& l : live) names += (names.empty() ? "" : ", ") + l;
        problems.push_back("still held " + names + " of the graphics services");
    }
    const std::vector<std::string>& faults = graphics_.faults();
    for (size_t i = 0; i < faults.size() && i < 5; ++i)
        problems.push_back("made the graphics services see: " + faults[i]);
    if (faults.size() > 5)
        problems.push_back("made the graphics services see " + std::to_string(faults.size() - 5) + " more faults");
    return problems;
}

}  // namespace kvxhost::engine
