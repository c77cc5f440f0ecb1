// TextFormat: a font (family, weight, style, stretch, size) and the two alignments of
// text laid out in a rectangle, for the context's drawText.
//
// The numbers the host defines:
//   text alignment (setTextAlignment):           0 leading (left), 1 trailing (right),
//                                                2 centre, 3 justified
//   paragraph alignment (setParagraphAlignment): 0 near (top), 1 far (bottom), 2 centre
//   style: 0 normal, 1 oblique, 2 italic;  stretch: 1 (ultra-condensed) to 9, 5 normal;
//   weight: 1 to 1000, 400 normal;  size: the em height in the context's units.
// A new format aligns leading and near. Other alignment values are refused
// (RESULT_FAIL) and change nothing; createTextFormat refuses a size that is not above 0
// and finite or above 4096, and clamps weight, style and stretch into their ranges.
// The family goes to fontconfig as given ("Arial" maps to Liberation Sans where
// fonts-liberation is installed).
#pragma once

#include <memory>

#include "DrawingInterfaces.h"
#include "DrawingObject.h"

typedef struct _PangoFontDescription PangoFontDescription;

namespace kvxhost::graphics {

class TextFormat final : public DrawingObject<gmpi_gui_api::ITextFormat, ObjectKind::textFormat> {
public:
    enum TextAlignment : int32_t { leading = 0, trailing = 1, centre = 2, justified = 3 };
    enum ParagraphAlignment : int32_t { top = 0, bottom = 1, middle = 2 };
    static constexpr float maxSize = 4096.0f;

    TextFormat(std::shared_ptr<DrawingShared> shared, const char* family, int32_t weight, int32_t style,
               int32_t stretch, float size);
    int32_t setTextAlignment(int32_t alignment) noexcept override;
    int32_t setParagraphAlignment(int32_t alignment) noexcept override;

    const PangoFontDescription* font() const { return font_; }
    int32_t textAlignment() const { return textAlignment_; }
    int32_t paragraphAlignment() const { return paragraphAlignment_; }

private:
    ~TextFormat() override;
    PangoFontDescription* font_ = nullptr;
    int32_t textAlignment_ = leading;
    int32_t paragraphAlignment_ = top;
};

}  // namespace kvxhost::graphics
