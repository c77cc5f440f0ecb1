// GuiGraphics: what a run gives a graphics GUI (a kind-2 GUI that answers IMpGraphics4)
// besides its GUI host, and how it lays it out. [UI thread] throughout, like the GUI.
//
// A GUI the patch places on its panel gets the host's drawing services (a
// graphics::DrawnControl sharing the panel's GraphicsServices): it is placed with the size of
// its rectangle on the panel, in coordinates of its own, placed again whenever it asks
// (requestLayout), and drawn at the panel's snapshots (Panel.h).
//
// Any other graphics GUI gets the host's recording graphics services: a graphics host
// that answers redraw and layout requests, capture and popup menus and hands out a
// drawing factory, and a layout at the size it wants when offered 100 x 100, made when it
// is attached and again whenever it asks. Nothing is drawn: a run carries pins and
// messages, and works the same whether or not a GUI draws.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "IMpGraphics.h"
#include "IMpUnknown.h"
#include "IMpUserInterface.h"
#include "RecordingGraphics.h"
#include "RefPtr.h"

namespace kvxhost::graphics {
class DrawnControl;
class GraphicsServices;
}  // namespace kvxhost::graphics

namespace kvxhost::engine {

class GuiGraphics {
public:
    // Recording services; every interface but IGraphicsHost is the GUI host's.
    explicit GuiGraphics(gmpi::IMpUnknown* guiHost);
    // On the panel: the drawing services, placed at rect (panel units) once attached.
    GuiGraphics(graphics::GraphicsServices& services, gmpi::IMpUserInterface2B& gui, gmpi::IMpUnknown* guiHost,
                const gmpi::Rect& rect);
    ~GuiGraphics();  // closes the menus still shown; the GUI must be gone by then
    GuiGraphics(const GuiGraphics&) = delete;
    GuiGraphics& operator=(const GuiGraphics&) = delete;

    // The host object to hand to the GUI's attachHost.
    gmpi::IMpUnknown* hostObject();
    // Once attached: keeps the graphics face and lays the GUI out.
    void attached(gmpi::IMpUnknown* gui);
    // At the end of each user-interface turn: lays the GUI out again if it asked to be;
    // answers whether it did.
    bool turn();
    // Gives back the graphics face, before the GUI's last release.
    void release();
    // After the GUI was destroyed: closes the menus still shown (as a host does when a
    // control goes), then tells what the GUI kept of the graphics services, for warnings.
    std::vector<std::string> leftBehind();

    // The GUI on the panel, or null for one with the recording services.
    graphics::DrawnControl* onPanel() const { return panel_.get(); }

    // The size a graphics GUI is laid out at, when it asks for no other.
    static constexpr float defaultSize = 100.0f;
    // Where the GUI is: on the panel, its rectangle there.
    const gmpi::Rect& layout() const { return layout_; }

private:
    void layOut();
    void placeOnPanel();

    RecordingGraphics graphics_;
    std::unique_ptr<graphics::DrawnControl> panel_;
    gmpi_sdk::RefPtr<gmpi_gui_api::IMpGraphics4> face_;
    gmpi::Rect layout_{0.0f, 0.0f, 0.0f, 0.0f};
};

}  // namespace kvxhost::engine
