// ImageMetadata: how a skin image is cut into frames and how a control acts on it, read
// from a small text file that a skin author writes beside the image.
//
// The file is bytes, not text: no encoding is decoded and no byte-order mark recognised.
// It is split into lines at line feeds (one carriage return before a line feed is
// dropped), a line whose first byte is ';' is a comment, and every other line is split
// into tokens. The first token is a keyword, compared exactly; the keyword's values
// follow. Unknown keywords, and known ones with too few values, are ignored; lines apply
// in order, so a later one overrides an earlier one. Nothing in a file is an error.
//
// Tokens: blanks (space, tab, LF, VT, FF, CR) separate them; a zero byte ends the line;
// a token starting with " or ' runs to the same quote (or the end of the line); any
// other token runs to the next blank, quote or comma. One comma after a token is
// consumed, and after a token ended by a space so is the run of spaces up to and
// including a first comma: "1, 2", "1 ,2", "1 2" and "1,2" all give 1 and 2.
//
// Numbers are read from the start of a token as signed decimal integers (leading blanks
// skipped, an optional sign, up to the first non-digit; no digits read as 0), saturated
// at the 32-bit range; a float field takes the integer, so "2.5" gives 2.0. Unsigned
// fields take the 32-bit pattern of the integer read.
//
// Keywords (tokens needed, keyword included):
//   type 2 (slider | knob | animated | button | bargraph), frame_size 3 (w h),
//   padding 5 (top bottom left right), handle_rect 5 (l t r b), handle_range 3 and
//   segment 3 (start end), orientation 2, tiled 2 and mouse_response 2 (first letter:
//   v t vertical, h f horizontal, c click, s stepped, r rotary, "re" reversed),
//   line_end_length 2 and segment_count 2 (segmentCount), transparent_pixel 3 (x y).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "DrawingTypes.h"
#include "HostInterfaces.h"

namespace gmpi_gui {

enum ImageType : int32_t { typeSlider = 0, typeAnimated = 1, typeButton = 2, typeBargraph = 3 };

/// How a control reacts to the mouse; a slider's orientation.
enum MouseResponse : int32_t {
    responseNone = -1,
    responseVertical = 0,
    responseHorizontal = 1,
    responseClick = 2,
    responseRotary = 3,
    responseStepped = 4,
    responseReversed = 5,  // drawn vertically, dragged horizontally, hit-tested horizontally
};

/// A skin image's metadata file, read: how a value becomes a picture. [UI thread] Owned by
/// the image cache; a control keeps a pointer to it.
struct ImageMetadata {
    /// Space around a frame, in pixels.
    struct Padding {
        float left;    ///< moves the picture right
        float right;   ///< adds to the size asked for
        float top;     ///< moves the picture down
        float bottom;  ///< adds to the size asked for
    };
    /// Slider: the handle's travel; bargraph: the segments' pitch, then their offset.
    struct HandleRange {
        int32_t end;    ///< slider: where Value 1 puts a horizontal handle; bargraph: the pitch
        int32_t start;  ///< slider: where Value 0 puts it; bargraph: the first segment's offset
    };
    /// A pixel of the image.
    struct PixelPosition {
        int32_t x;  ///< from the left
        int32_t y;  ///< from the top
    };

    ImageType type = typeAnimated;                    ///< how the value becomes a picture
    gmpi_gui_api::PixelSize frameSize{10, 10};        ///< frames are stacked vertically
    Padding padding{0.0f, 0.0f, 0.0f, 0.0f};          ///< around each frame
    HandleRange handleRange{50, 0};                   ///< see HandleRange
    MouseResponse mouseResponse = responseNone;       ///< what the pointer does
    float segmentCount = 5.0f;                        ///< bargraph: its segments
    PixelPosition transparentPixel{-1, -1};           ///< x < 0: no key colour
    gmpi::Rect handleRect{0.0f, 0.0f, 10.0f, 10.0f};  ///< slider: where the handle's picture lies
    gmpi_gui_api::PixelSize imageSize{0, 0};          ///< set by the image cache, never read from a file
};

/// The largest file the reader takes: a host reporting more is read for this many bytes.
constexpr int64_t maxMetadataBytes = int64_t{16} * 1024 * 1024;

/// Resets record to the initial values, then reads the whole file into it. Takes over
/// the caller's reference to file (null: nothing to read) and releases it. The reported
/// size is trusted only within 0..maxMetadataBytes: the buffer is that many zero bytes,
/// so a host that delivers fewer leaves zeros, which end the line they fall in.
/// [UI thread] Throws only what allocating the buffer throws.
void readImageMetadata(ImageMetadata& record, gmpi::IHostFile* file);

/// Applies the lines of a file's bytes to record, without resetting it first.
void applyImageMetadataText(ImageMetadata& record, const uint8_t* bytes, size_t size);

/// name with its extension replaced: the base name is name up to its last '.', provided
/// no '/' or '\' follows that dot, else name itself. "knob.png" -> "knob" + extension.
std::string replaceExtension(std::string_view name, std::string_view extension);

/// The metadata file of an image: "skins.old/knob" -> "skins.old/knob.txt".
inline std::string metadataFileName(std::string_view imageName) { return replaceExtension(imageName, ".txt"); }

/// The mask image of a bitmap image: "knob.bmp" -> "knob_mask.bmp".
inline std::string maskFileName(std::string_view imageName) { return replaceExtension(imageName, "_mask.bmp"); }

}  // namespace gmpi_gui
