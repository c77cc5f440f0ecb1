// DrawnControl: one graphics GUI of a library, made through the library's factory (kind 2)
// and attached to a GraphicsHost of these services, which hands the GUI host object's
// identifiers on to guiHost. This is how a host puts a drawn control on a panel: place
// it (measure, then arrange with its rectangle in panel units), then render it onto a
// canvas that shows the panel (or a part of it) at the canvas's scale.
//
// A render draws through a new context whose origin is the GUI's top-left corner and
// reports what it left behind: drawing objects made during the render and still
// referenced after it (bitmaps excepted: a library's image cache may keep those), the
// context itself kept, clips still pushed (popped then), or a context in an error state.
//
// [UI thread]
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Canvas.h"
#include "GraphicsHost.h"
#include "IMpFactory.h"
#include "IMpGraphics.h"
#include "IMpUserInterface.h"
#include "RefPtr.h"

namespace kvxhost::graphics {

class GraphicsServices;

struct RenderReport {
    int32_t result = 0;                 // what render answered
    std::vector<std::string> problems;  // what it left behind, one sentence each
    std::string contextError;           // the drawing context's error state, when it ended in one
    bool clean() const { return result == gmpi::RESULT_OK && problems.empty(); }
    // Whether what it drew cannot be trusted: it answered a failure, or a draw call failed.
    bool failed() const { return result != gmpi::RESULT_OK || !contextError.empty(); }
};

class DrawnControl {
public:
    // Makes the GUI and attaches it. Throws std::runtime_error when the factory makes no
    // GUI of that id, or it has no graphics interface.
    DrawnControl(GraphicsServices& services, gmpi::IMpFactory2& factory, const std::u16string& id,
                 gmpi::IMpUnknown* guiHost);
    // Takes a GUI the caller made (with a reference of its own), not yet attached: the
    // caller attaches it with attach() and checks the result. Throws std::runtime_error
    // when it has no graphics interface.
    DrawnControl(GraphicsServices& services, gmpi::IMpUserInterface2B& gui, gmpi::IMpUnknown* guiHost);
    // close().
    ~DrawnControl();
    DrawnControl(const DrawnControl&) = delete;
    DrawnControl& operator=(const DrawnControl&) = delete;

    gmpi::IMpUserInterface2B& gui() const { return *gui_.get(); }
    // The name the drawing services' messages give this GUI while the host calls it (the
    // calls below, and the menus' completions); empty: none.
    void setName(std::string name) { name_ = std::move(name); }
    const std::string& name() const { return name_; }
    gmpi_gui_api::IMpGraphics4& graphics() const { return *graphics_.get(); }
    GraphicsHost& host() { return host_; }
    // attachHost with this GUI's graphics host; answers what the GUI answered.
    int32_t attach();
    // Cancels the menus still shown, then releases the GUI; host() stays, to be asked
    // what the GUI left referenced. Nothing else may be called afterwards.
    void close();

    // measure with the rectangle's size, then arrange with the rectangle.
    void place(const gmpi::Rect& rect);
    const gmpi::Rect& rect() const { return rect_; }

    // Draws the GUI on canvas, whose top-left corner shows the panel's point
    // canvasOrigin; with clip, nothing lands outside the GUI's rectangle.
    RenderReport render(Canvas& canvas, gmpi::Point canvasOrigin = {0.0f, 0.0f}, bool clip = true);

private:
    GraphicsServices& services_;
    GraphicsHost host_;
    gmpi_sdk::RefPtr<gmpi::IMpUserInterface2B> gui_;
    gmpi_sdk::RefPtr<gmpi_gui_api::IMpGraphics4> graphics_;
    gmpi::Rect rect_{0.0f, 0.0f, 0.0f, 0.0f};
    std::string name_;
};

// The GUI placed at rect and drawn alone on a new transparent canvas of the rectangle's
// size at scale (pixels rounded up); *report (when given) says what the render left.
std::unique_ptr<Canvas> renderToCanvas(DrawnControl& gui, const gmpi::Rect& rect, double scale,
                                       RenderReport* report = nullptr);

}  // namespace kvxhost::graphics
