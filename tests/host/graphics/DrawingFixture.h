// A small canvas and a drawing context on it, with helpers that make the host's objects
// through the same slots a library calls.
#pragma once

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Canvas.h"
#include "DrawingContext.h"
#include "DrawingInterfaces.h"
#include "GraphicsLog.h"
#include "GraphicsServices.h"
#include "RefPtr.h"

namespace kvx_test {

using gmpi_gui_api::Color;
using kvxhost::graphics::Rgba;

// The linear-light colour of 8-bit sRGB values, as a library's tables give it.
inline float decode(uint8_t v) {
    // Sixteen 8-bit steps in, the value falls in the linear segment up to 0.04045 (v = 10 gives
    // 10/255 ≈ 0.0392, so ≈ 0.00304) and on the 2.4 power curve above it; 0 and 255 map to exactly
    // 0 and 1.
    const double c = v / 255.0;
    return static_cast<float>(c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4));
}
// Only the three channels are decoded; alpha is passed through as given.
inline Color colour(uint8_t r, uint8_t g, uint8_t b, float a = 1.0f) { return {decode(r), decode(g), decode(b), a}; }

class DrawingFixture {
public:
    // The context is made from `services` and `canvas`, so those fields must stay declared before
    // `context`, which they are; members initialise in declaration order.
    explicit DrawingFixture(int32_t width = 16, int32_t height = 16, double scale = 1.0)
        : canvas(width, height, scale), context(services.newContext(canvas)) {}

    // Each helper below reaches the host through this interface, the same one a library is handed.
    gmpi_gui_api::IDrawingContext& g() { return *context->face(); }

    gmpi_sdk::RefPtr<gmpi_gui_api::ISolidColorBrush> solid(const Color& c) {
        gmpi_sdk::RefPtr<gmpi_gui_api::ISolidColorBrush> brush;
        // The slot's return code is not checked here.
        g().createSolidColorBrush(&c, reinterpret_cast<gmpi_gui_api::ISolidColorBrush**>(brush.put()));
        return brush;
    }
    gmpi_sdk::RefPtr<gmpi_gui_api::ILinearGradientBrush> gradient(std::vector<gmpi_gui_api::GradientStop> stops,
                                                                  gmpi::Point start, gmpi::Point end,
                                                                  float opacity = 1.0f) {
        gmpi_sdk::RefPtr<gmpi_gui_api::IGradientStopCollection> collection;
        // The stop collection is made first because the brush slot takes it as an argument.
        g().createGradientStopCollection(stops.data(), static_cast<uint32_t>(stops.size()),
                                         reinterpret_cast<gmpi_gui_api::IGradientStopCollection**>(collection.put()));
        const gmpi_gui_api::LinearGradientBrushProperties line{start, end};
        // Opacity comes from the caller and the brush transform is the identity.
        const gmpi_gui_api::BrushProperties properties{opacity, gmpi_gui_api::identityMatrix};
        gmpi_sdk::RefPtr<gmpi_gui_api::ILinearGradientBrush> brush;
        g().createLinearGradientBrush(&line, &properties, collection.get(),
                                      reinterpret_cast<gmpi_gui_api::ILinearGradientBrush**>(brush.put()));
        return brush;
    }
    gmpi_sdk::RefPtr<gmpi_gui_api::IDrawingFactory> factory() {
        gmpi_sdk::RefPtr<gmpi_gui_api::IDrawingFactory> f;
        g().getFactory(reinterpret_cast<gmpi_gui_api::IDrawingFactory**>(f.put()));
        return f;
    }
    // Returns the slot's own result code so a test can assert on it; the rectangle is left, top,
    // right, bottom.
    int32_t fill(float l, float t, float r, float b, gmpi_gui_api::IBrush* brush) {
        const gmpi::Rect rect{l, t, r, b};
        return g().fillRectangle(&rect, brush);
    }
    // Pixels whose alpha is not 0, as rows of '#' and '.'.
    std::string coverage() const {
        std::string rows;
        for (int32_t y = 0; y < canvas.height(); ++y) {
            // The default 16 by 16 canvas gives sixteen rows of sixteen characters, each row ended
            // by '\n'.
            for (int32_t x = 0; x < canvas.width(); ++x) rows += canvas.pixel(x, y).a != 0 ? '#' : '.';
            rows += '\n';
        }
        return rows;
    }
    bool logMentions(const std::string& words) const {
        // A substring match against every message recorded so far.
        for (const std::string& m : log->messages())
            if (m.find(words) != std::string::npos) return true;
        return false;
    }

    // The log is shared with `services`, so `logMentions` sees what the host's graphics code
    // records.
    std::shared_ptr<kvxhost::graphics::GraphicsLog> log = std::make_shared<kvxhost::graphics::GraphicsLog>();
    kvxhost::graphics::GraphicsServices services{log};
    kvxhost::graphics::Canvas canvas;
    gmpi_sdk::RefPtr<kvxhost::graphics::DrawingContext> context;
};

}  // namespace kvx_test
