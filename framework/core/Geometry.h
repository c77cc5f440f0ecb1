// Value records of panel geometry, shared by the graphics host interface and the
// graphics GUIs. Points and sizes travel by value, rectangles by pointer.
#pragma once

#include <cstdint>

namespace gmpi {

struct Point {
    float x;
    float y;
};
struct Size {
    float width;
    float height;
};
struct Rect {
    float left;
    float top;
    float right;
    float bottom;
};
static_assert(sizeof(Point) == 8 && sizeof(Size) == 8 && sizeof(Rect) == 16, "geometry crosses the binary interface");

}  // namespace gmpi
