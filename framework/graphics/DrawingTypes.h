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

struct PixelSize {
    uint32_t width;
    uint32_t height;
};

struct Color {
    float r;
    float g;
    float b;
    float a;
};

struct Matrix3x2 {
    float _11, _12;
    float _21, _22;
    float _31, _32;
};

struct BrushProperties {
    float opacity;
    Matrix3x2 transform;
};

struct LinearGradientBrushProperties {
    Point startPoint;
    Point endPoint;
};

struct GradientStop {
    float position;
    Color color;
};

struct ArcSegment {
    Point point;  // where the arc ends
    Size size;    // radii
    float rotationAngle;
    int32_t sweepDirection;
    int32_t arcSize;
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
