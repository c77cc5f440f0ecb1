// DrawnGui: what a run gives a graphics GUI (a kind-2 GUI that answers IMpGraphics4)
// besides its GUI host: a graphics host (the host's recording graphics services) that
// answers redraw and layout requests, capture and popup menus and hands out a drawing
// factory, and a layout, made when the GUI is attached and again whenever it asks. Nothing
// is drawn: a run carries pins and messages, and works the same whether or not a GUI
// draws. Image controls find no skin (the GUI host has no resources), so they keep their
// placeholder. [UI thread] throughout, like the GUI.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "IMpGraphics.h"
#include "IMpUnknown.h"
#include "RecordingGraphics.h"
#include "RefPtr.h"

namespace kvxhost::run {

class DrawnGui {
public:
    // Every interface but IGraphicsHost is the GUI host's.
    explicit DrawnGui(gmpi::IMpUnknown* guiHost);
    ~DrawnGui();  // closes the menus still shown; the GUI must be gone by then
    DrawnGui(const DrawnGui&) = delete;
    DrawnGui& operator=(const DrawnGui&) = delete;

    // The host object to hand to the GUI's attachHost.
    gmpi::IMpUnknown* hostObject() { return graphics_.hostObject(); }
    // Once attached: keeps the graphics face and lays the GUI out.
    void attached(gmpi::IMpUnknown* gui);
    // At the end of each user-interface turn: lays the GUI out again if it asked to be.
    void turn();
    // Gives back the graphics face, before the GUI's last release.
    void release() { face_.reset(); }
    // After the GUI was destroyed: closes the menus still shown (as a host does when a
    // control goes), then tells what the GUI kept of the graphics services, for warnings.
    std::vector<std::string> leftBehind();

    // The size a graphics GUI is laid out at, when it asks for no other.
    static constexpr float defaultSize = 100.0f;
    const gmpi::Rect& layout() const { return layout_; }

private:
    void layOut();

    RecordingGraphics graphics_;
    gmpi_sdk::RefPtr<gmpi_gui_api::IMpGraphics4> face_;
    gmpi::Rect layout_{0.0f, 0.0f, 0.0f, 0.0f};
};

}  // namespace kvxhost::run
