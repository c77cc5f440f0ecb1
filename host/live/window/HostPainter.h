// HostPainter: how the live host draws what is its own (menus, tooltips, the generic view)
// with the same drawing services the GUIs draw with: a drawing context on a canvas, solid
// brushes, text formats and paths, so that its text and shapes look like theirs. Colours
// are 8-bit sRGB as the panel's background is written. Sizes are in units of the canvas's
// scale. [UI thread]
#pragma once

#include <string>
#include <vector>

#include "Canvas.h"
#include "DrawingContext.h"
#include "Geometry.h"
#include "GraphicsServices.h"
#include "RefPtr.h"

namespace kvxhost::live {

class HostPainter {
public:
    enum class Align { left, centre, right };
    // Draws on canvas with (0, 0) at origin (units from the canvas's corner).
    HostPainter(graphics::GraphicsServices& services, graphics::Canvas& canvas, gmpi::Point origin = {0, 0});
    ~HostPainter();
    HostPainter(const HostPainter&) = delete;
    HostPainter& operator=(const HostPainter&) = delete;

    void fill(const gmpi::Rect& rect, graphics::Rgba colour);
    void outline(const gmpi::Rect& rect, graphics::Rgba colour, float width = 1.0f);
    // One line of text, centred vertically in rect.
    void text(const gmpi::Rect& rect, const std::string& utf8, float size, graphics::Rgba colour,
              Align align = Align::left);
    // A filled polygon through the points.
    void polygon(const std::vector<gmpi::Point>& points, graphics::Rgba colour);

private:
    graphics::GraphicsServices& services_;
    gmpi_sdk::RefPtr<graphics::DrawingContext> context_;
};

// The width (units) a line of text takes at that size in the host's font.
float textWidth(const std::string& utf8, float size);

// The font the host's own text is drawn in (fontconfig's Liberation Sans, as the controls').
constexpr const char* hostFont = "Arial";

}  // namespace kvxhost::live
