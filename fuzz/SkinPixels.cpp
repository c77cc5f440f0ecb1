// Fuzzes the passes over a skin image's pixels: the mask pass (both pixel format paths),
// the key colour and the hit mask, with random image and mask sizes, row strides (padded,
// short, zero, negative), pixel formats and key positions. Each buffer is a heap block of
// exactly the bytes its stride and height describe, so a pass that strays past either is
// caught by the address sanitizer; each result is compared with a plain reference.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "ColourTables.h"
#include "PixelPasses.h"

using gmpi_gui::PixelRows;

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

class Input {
public:
    Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
    uint32_t extent() {
        const uint8_t b = byte();
        switch (b) {
            case 255: return 100000;  // one long row or column
            case 254: return 0;
            default: return b % 24;
        }
    }
    int32_t stride(uint32_t width) {
        const uint8_t b = byte();
        switch (b % 8) {
            case 0: return 0;
            case 1: return -static_cast<int32_t>(width * 4) - 4;
            case 2: return static_cast<int32_t>(width * 4) / 2 + (b >> 3) % 3;  // short rows
            case 3: return static_cast<int32_t>(width * 4) + 1 + (b >> 3) % 7;  // padded, any alignment
            default: return static_cast<int32_t>(width * 4);
        }
    }
    int32_t position() {
        const uint8_t b = byte();
        if (b >= 250) return b == 250 ? -1 : b == 251 ? INT32_MIN : b == 252 ? INT32_MAX : 100000;
        return b % 26;
    }
    const uint8_t* rest(size_t& count) const {
        count = at_ < size_ ? size_ - at_ : 0;
        return data_ + at_;
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

struct Buffer {
    std::unique_ptr<uint8_t[]> bytes;
    size_t size = 0;
    PixelRows rows{nullptr, 0, 0, 0};
};

// A buffer of exactly stride x height bytes (none for a stride of 0 or less), filled from
// the input's remaining bytes, cycling, so that equal pixels occur.
Buffer makeBuffer(uint32_t width, uint32_t height, int32_t stride, const uint8_t* fill, size_t fillSize) {
    Buffer b;
    b.size = stride > 0 ? static_cast<size_t>(stride) * height : 0;
    if (b.size > (size_t{1} << 19)) b.size = 0;  // one row of 100000 pixels at most; the pass is told so below
    b.bytes.reset(new uint8_t[b.size + 1]);
    for (size_t at = 0; at < b.size; at += fillSize) {
        if (fillSize == 0) {
            std::memset(b.bytes.get(), 0, b.size);
            break;
        }
        std::memcpy(b.bytes.get() + at, fill, std::min(fillSize, b.size - at));
    }
    const bool empty = b.size == 0;
    b.rows = {empty ? nullptr : b.bytes.get(), empty ? 0 : stride, width, height};
    return b;
}

// The pixel indexes the references check: all of a small buffer, both ends of a large one
// (the instrumented reference would otherwise cost more than the passes themselves).
template <class Check>
void forSampledPixels(size_t count, Check&& checkPixel) {
    constexpr size_t end = 2048;
    for (size_t i = 0; i < count; ++i) {
        if (i == end && count > 2 * end) i = count - end;
        checkPixel(i);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input in(data, size);
    const uint32_t width = in.extent(), height = in.extent();
    const int32_t stride = in.stride(width);
    const uint32_t maskWidth = in.extent(), maskHeight = in.extent();
    const int32_t maskStride = in.stride(maskWidth);
    const int32_t format = in.byte() % 2 == 0 ? 4 : in.byte();
    const int32_t keyX = in.position(), keyY = in.position();
    size_t fillSize = 0;
    const uint8_t* fill = in.rest(fillSize);

    Buffer image = makeBuffer(width, height, stride, fill, fillSize);
    const Buffer mask = makeBuffer(maskWidth, maskHeight, maskStride, fill + fillSize / 2, fillSize - fillSize / 2);
    const std::vector<uint8_t> before(image.bytes.get(), image.bytes.get() + image.size);

    // The mask pass against a plain reference.
    gmpi_gui::applyMask(image.rows, format, mask.rows);
    const uint64_t n = gmpi_gui::maskPassPixels(image.rows, mask.rows);
    check(n * 4 <= image.size && n * 4 <= mask.size);
    forSampledPixels(image.size / 4, [&](size_t i) {
        const uint8_t* was = &before[i * 4];
        const uint8_t* now = &image.bytes[i * 4];
        if (i >= n) {
            check(std::memcmp(was, now, 4) == 0);
            return;
        }
        const auto a = static_cast<uint8_t>(255 - mask.bytes[i * 4]);
        check(now[3] == a);
        for (int c = 0; c < 3; ++c) {
            const uint32_t t = was[c] * uint32_t{a} + 127;
            const uint8_t expected =
                format == 4
                    ? gmpi_gui::linearToSrgbByte(static_cast<float>(a) * gmpi_gui::gammaToLinear(was[c]) * 0.003921569f)
                    : static_cast<uint8_t>((t + (t >> 8) + 1) >> 8);
            check(now[c] == expected);
        }
    });

    // The key colour against a plain reference.
    const std::vector<uint8_t> masked(image.bytes.get(), image.bytes.get() + image.size);
    gmpi_gui::applyKeyColour(image.rows, keyX, keyY);
    const bool inside = image.size != 0 && keyX >= 0 && keyY >= 0 && static_cast<uint32_t>(keyX) < width &&
                        static_cast<uint32_t>(keyY) < height &&
                        (static_cast<uint64_t>(stride) * static_cast<uint64_t>(keyY) / 4 +
                         static_cast<uint64_t>(keyX)) < image.size / 4;
    const size_t keyIndex = inside
                                ? static_cast<size_t>(static_cast<uint64_t>(stride) * static_cast<uint64_t>(keyY) / 4 +
                                                      static_cast<uint64_t>(keyX))
                                : 0;
    forSampledPixels(image.size / 4, [&](size_t i) {
        const bool keyed = inside && std::memcmp(&masked[i * 4], &masked[keyIndex * 4], 4) == 0;
        check(std::memcmp(&image.bytes[i * 4], &masked[i * 4], 3) == 0);
        check(image.bytes[i * 4 + 3] == (keyed ? 0 : masked[i * 4 + 3]));
    });

    // The hit mask: a bit wherever the pixel a row holds has a non-zero alpha.
    uint32_t maskStrideOut = 0;
    const std::vector<uint8_t> hits = gmpi_gui::buildHitMask(image.rows, maskStrideOut);
    check(maskStrideOut >= 1 && hits.size() == static_cast<size_t>(maskStrideOut) * height);
    const uint32_t readable = image.size == 0 ? 0 : std::min(width, static_cast<uint32_t>(stride) / 4);
    for (int64_t y = -1; y <= static_cast<int64_t>(height < 40 ? height : 40); ++y) {
        for (int64_t x = -1; x <= static_cast<int64_t>(width < 40 ? width : 40) + 8; ++x) {
            bool expected = false;
            if (x >= 0 && y >= 0 && x < readable && y < height) {
                const uint64_t index =
                    static_cast<uint64_t>(stride) * static_cast<uint64_t>(y) / 4 + static_cast<uint64_t>(x);
                expected = index < image.size / 4 && image.bytes[index * 4 + 3] != 0;
            }
            check(gmpi_gui::hitMaskBit(hits, maskStrideOut, x, y) == expected);
        }
    }
    check(!gmpi_gui::hitMaskBit(hits, maskStrideOut, INT64_MAX, 0) &&
          !gmpi_gui::hitMaskBit(hits, maskStrideOut, 0, INT64_MAX));
    return 0;
}
