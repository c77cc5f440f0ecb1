// The value records that cross the drawing interfaces. Plain structures of 32-bit
// fields, laid out exactly as a host built separately expects them; each one's size and
// field offsets are checked below. Point and Size travel by value, everything else by
// pointer. Colours are linear light (r, g, b in 0..1) with a plain opacity.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Geometry.h"

namespace gmpi_gui_api {

using gmpi::Point;
using gmpi::Rect;
using gmpi::Size;

/// A bitmap's size in pixels. [any thread] A plain value, as are all the types here.
struct PixelSize {
    uint32_t width;   ///< pixels across
    uint32_t height;  ///< pixels down
};

/// A colour in linear light, 0 to 1 a channel, with its opacity.
struct Color {
    float r;  ///< red
    float g;  ///< green
    float b;  ///< blue
    float a;  ///< opacity, 0 transparent to 1 opaque
};

/// An affine transform (identityMatrix is none).
struct Matrix3x2 {
    float _11;  ///< the first row, first column
    float _12;  ///< the first row, second column
    float _21;  ///< the second row, first column
    float _22;  ///< the second row, second column
    float _31;  ///< the translation across
    float _32;  ///< the translation down
};

/// What a gradient brush is made with.
struct BrushProperties {
    float opacity;        ///< scales every stop's opacity
    Matrix3x2 transform;  ///< identityMatrix
};

/// The line a linear gradient runs along.
struct LinearGradientBrushProperties {
    Point startPoint;  ///< where the first stop lies
    Point endPoint;    ///< where the last stop lies
};

/// A colour at a place along a gradient.
struct GradientStop {
    float position;  ///< 0 to 1 along the line
    Color color;     ///< the colour there
};

/// An elliptic arc of a path.
struct ArcSegment {
    Point point;             ///< where the arc ends
    Size size;               ///< radii
    float rotationAngle;     ///< degrees, clockwise on screen
    int32_t sweepDirection;  ///< 1 clockwise, 0 counter-clockwise
    int32_t arcSize;         ///< 1 the larger arc, 0 the smaller
};

constexpr Matrix3x2 identityMatrix{1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f};

static_assert(sizeof(PixelSize) == 8 && offsetof(PixelSize, height) == 4, "PixelSize crosses the binary interface");
static_assert(sizeof(Color) == 16 && offsetof(Color, g) == 4 && offsetof(Color, b) == 8 && offsetof(Color, a) == 12,
              "Color crosses the binary interface");
static_assert(sizeof(Matrix3x2) == 24 && offsetof(Matrix3x2, _21) == 8 && offsetof(Matrix3x2, _31) == 16 &&
                  offsetof(Matrix3x2, _32) == 20,
              "Matrix3x2 crosses the binary interface");
static_assert(sizeof(BrushProperties) == 28 && offsetof(BrushProperties, transform) == 4,
              "BrushProperties crosses the binary interface");
static_assert(sizeof(LinearGradientBrushProperties) == 16 && offsetof(LinearGradientBrushProperties, endPoint) == 8,
              "LinearGradientBrushProperties crosses the binary interface");
static_assert(sizeof(GradientStop) == 20 && offsetof(GradientStop, color) == 4,
              "GradientStop crosses the binary interface");
static_assert(sizeof(ArcSegment) == 28 && offsetof(ArcSegment, size) == 8 &&
                  offsetof(ArcSegment, rotationAngle) == 16 && offsetof(ArcSegment, sweepDirection) == 20 &&
                  offsetof(ArcSegment, arcSize) == 24,
              "ArcSegment crosses the binary interface");
static_assert(offsetof(gmpi::Rect, top) == 4 && offsetof(gmpi::Rect, right) == 8 &&
                  offsetof(gmpi::Rect, bottom) == 12 && offsetof(gmpi::Point, y) == 4 &&
                  offsetof(gmpi::Size, height) == 4,
              "geometry crosses the binary interface");

}  // namespace gmpi_gui_api
