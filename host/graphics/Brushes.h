// The brushes a drawing context creates, and the gradient stop collections behind the
// linear gradient brushes. Each brush keeps a Cairo pattern in sRGB-encoded values (see
// Srgb.h) that the context sets as its source.
//
// Gradients: Cairo interpolates between stops in the encoded (sRGB) values, colour and
// opacity each linearly, the colour un-premultiplied; before the first stop and after
// the last the end colours continue (pad). Stops keep the order of their positions
// (equal positions: the order given); positions outside 0..1 are clamped, a stop with a
// non-finite position is left out, and a brush with no stops draws nothing.
// BrushProperties' opacity scales every stop's opacity, and its transform maps the
// brush's start and end points into the context's coordinates.
#pragma once

#include <memory>
#include <vector>

#include "DrawingInterfaces.h"
#include "DrawingObject.h"
#include "Srgb.h"

typedef struct _cairo_pattern cairo_pattern_t;

namespace kvxhost::graphics {

class SolidColorBrush final : public DrawingObject<gmpi_gui_api::ISolidColorBrush, ObjectKind::solidBrush> {
public:
    SolidColorBrush(std::shared_ptr<DrawingShared> shared, const gmpi_gui_api::Color& colour);
    int32_t reservedSlot3() noexcept override { return gmpi::RESULT_UNSUPPORTED; }
    int32_t setColor(const gmpi_gui_api::Color* colour) noexcept override;

    cairo_pattern_t* pattern() const { return pattern_; }
    const SrgbColour& colour() const { return colour_; }

private:
    ~SolidColorBrush() override;
    SrgbColour colour_{};
    cairo_pattern_t* pattern_ = nullptr;
};

class GradientStopCollection final
    : public DrawingObject<gmpi_gui_api::IGradientStopCollection, ObjectKind::gradientStops> {
public:
    struct Stop {
        double position;
        SrgbColour colour;
    };
    // The stops encoded, in order of position; non-finite positions left out.
    GradientStopCollection(std::shared_ptr<DrawingShared> shared, const gmpi_gui_api::GradientStop* stops,
                           uint32_t count);
    const std::vector<Stop>& stops() const { return stops_; }

private:
    ~GradientStopCollection() override = default;
    std::vector<Stop> stops_;
};

class LinearGradientBrush final : public DrawingObject<gmpi_gui_api::ILinearGradientBrush, ObjectKind::linearBrush> {
public:
    LinearGradientBrush(std::shared_ptr<DrawingShared> shared, const gmpi_gui_api::LinearGradientBrushProperties& line,
                        const gmpi_gui_api::BrushProperties& properties, const GradientStopCollection& stops);
    cairo_pattern_t* pattern() const { return pattern_; }

private:
    ~LinearGradientBrush() override;
    cairo_pattern_t* pattern_ = nullptr;
};

// The pattern of the host's brush (of either kind) behind face, or null.
cairo_pattern_t* brushPattern(const ObjectTable& objects, const void* face);

}  // namespace kvxhost::graphics
