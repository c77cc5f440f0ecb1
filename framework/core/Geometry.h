// Value records of panel geometry, shared by the graphics host interface and the
// graphics GUIs. Points and sizes travel by value, rectangles by pointer.
#pragma once

#include <cstdint>

namespace gmpi {

/// A point in panel units: x to the right, y down. [any thread] A plain value.
struct Point {
    float x;  ///< to the right
    float y;  ///< down
};
/// A size in panel units. [any thread] A plain value.
struct Size {
    float width;   ///< across
    float height;  ///< down
};
/// A rectangle in panel units, from its top-left to its bottom-right corner. [any thread]
struct Rect {
    float left;    ///< the left edge
    float top;     ///< the top edge
    float right;   ///< the right edge
    float bottom;  ///< the bottom edge
};
static_assert(sizeof(Point) == 8 && sizeof(Size) == 8 && sizeof(Rect) == 16, "geometry crosses the binary interface");

}  // namespace gmpi
