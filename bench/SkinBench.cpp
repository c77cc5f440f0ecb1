// The skin image passes on a 512 x 512 image, each against a plain loop doing the same
// arithmetic over the same pixels, timed alternately in the same run from the same
// starting pixels: the mask pass (integer path and pixel-format-4 path) and the key
// colour. The counter ratio is the pass's time over the plain loop's (1.0: as fast).
//
// And the image cache: a hit (a control asking for an image already loaded, the last of
// 100 entries, so the whole list is searched) against a miss (the host decodes the image
// and the metadata file is read), through minimal host fakes that keep no records.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ColourTables.h"
#include "DrawingInterfaces.h"
#include "HostInterfaces.h"
#include "IString.h"
#include "ImageCache.h"
#include "InterfaceIds.h"
#include "PixelPasses.h"
#include "RefPtr.h"

namespace {

// The image is 512 × 512 = 262,144 pixels of 4 bytes each, so each buffer holds 1,048,576 bytes.
constexpr uint32_t side = 512;
constexpr size_t pixelCount = size_t{side} * side;
using Clock = std::chrono::steady_clock;

// ---- the plain loops ----

__attribute__((noinline)) void plainMaskIntegers(uint8_t* p, const uint8_t* m, size_t n) {
    // The alpha is 255 minus the mask pixel's first byte. Each colour byte becomes roughly
    // p·a/255, rounded. For p = 128 and a = 128: t = 16511, t>>8 = 64, and (16511 + 64 + 1)>>8 =
    // 64.
    for (size_t i = 0; i < n; ++i, p += 4, m += 4) {
        const uint32_t a = 255u - m[0];
        for (int c = 0; c < 3; ++c) {
            const uint32_t t = p[c] * a + 127u;
            p[c] = static_cast<uint8_t>((t + (t >> 8) + 1u) >> 8);
        }
        // The fourth byte receives the alpha used for the scaling.
        p[3] = static_cast<uint8_t>(a);
    }
}

// Each colour byte is taken to linear with gammaToLinear, scaled by a/255 (0.003921569 ≈ 1/255),
// and brought back with linearToSrgbByte.
__attribute__((noinline)) void plainMaskLinear(uint8_t* p, const uint8_t* m, size_t n) {
    for (size_t i = 0; i < n; ++i, p += 4, m += 4) {
        const auto a = static_cast<uint8_t>(255 - m[0]);
        const auto scale = static_cast<float>(a);
        for (int c = 0; c < 3; ++c)
            p[c] = gmpi_gui::linearToSrgbByte(scale * gmpi_gui::gammaToLinear(p[c]) * 0.003921569f);
        p[3] = a;
    }
}

// Each pixel is compared as one 32-bit word against the key. memcpy reads it without an aligned or
// type-punned load, and a match clears only the fourth byte.
__attribute__((noinline)) void plainKey(uint8_t* p, size_t n, uint32_t key) {
    for (size_t i = 0; i < n; ++i, p += 4) {
        uint32_t pixel;
        std::memcpy(&pixel, p, 4);
        if (pixel == key) p[3] = 0;
    }
}

// A linear congruential step keeps the top byte of each state, so a seed always yields the same
// bytes. Seed 1 gives the image and seed 2 the mask.
std::vector<uint8_t> pattern(uint32_t seed) {
    std::vector<uint8_t> bytes(pixelCount * 4);
    uint32_t x = seed;
    for (auto& b : bytes) {
        x = x * 1664525u + 1013904223u;
        b = static_cast<uint8_t>(x >> 24);
    }
    return bytes;
}

// Times pass and plain alternately on copies of the same starting pixels.
template <class Pass, class Plain>
void compare(benchmark::State& state, Pass&& pass, Plain&& plain) {
    const std::vector<uint8_t> start = pattern(1);
    std::vector<uint8_t> image = start;
    Clock::duration passTime{}, plainTime{};
    for (auto _ : state) {
        // The image is restored from start before each side, outside the timed spans, so the pass
        // and the plain loop always see identical input.
        image = start;
        const auto t0 = Clock::now();
        pass(image.data());
        // ClobberMemory makes the pass's writes count as done before t1 is read.
        benchmark::ClobberMemory();
        const auto t1 = Clock::now();
        image = start;
        const auto t2 = Clock::now();
        plain(image.data());
        benchmark::ClobberMemory();
        const auto t3 = Clock::now();
        passTime += t1 - t0;
        plainTime += t3 - t2;
        // Only the pass's time is given to the framework as manual iteration time; the plain
        // loop's time goes into the counters.
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    }
    const double rounds = static_cast<double>(state.iterations());
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(pixelCount));
    // Total nanoseconds are divided by rounds and by pixels. For example, 500,000 ns over 2 rounds
    // is 250,000 ns per round, ≈ 0.95 ns per pixel.
    state.counters["pass_ns_per_pixel"] =
        std::chrono::duration<double, std::nano>(passTime).count() / rounds / pixelCount;
    state.counters["plain_ns_per_pixel"] =
        std::chrono::duration<double, std::nano>(plainTime).count() / rounds / pixelCount;
    state.counters["ratio"] =
        std::chrono::duration<double>(passTime).count() / std::chrono::duration<double>(plainTime).count();
}

void MaskPassIntegers(benchmark::State& state) {
    const std::vector<uint8_t> mask = pattern(2);
    compare(
        state,
        [&](uint8_t* p) {
            // Each view is data, a row stride of 512 × 4 = 2048 bytes, a width and a height.
            // Format 0 selects the integer path that plainMaskIntegers mirrors.
            gmpi_gui::applyMask({p, side * 4, side, side}, 0,
                                {const_cast<uint8_t*>(mask.data()), side * 4, side, side});
        },
        [&](uint8_t* p) { plainMaskIntegers(p, mask.data(), pixelCount); });
}

void MaskPassLinear(benchmark::State& state) {
    const std::vector<uint8_t> mask = pattern(2);
    compare(
        state,
        [&](uint8_t* p) {
            // Format 4 selects the path that plainMaskLinear mirrors.
            gmpi_gui::applyMask({p, side * 4, side, side}, 4,
                                {const_cast<uint8_t*>(mask.data()), side * 4, side, side});
        },
        [&](uint8_t* p) { plainMaskLinear(p, mask.data(), pixelCount); });
}

void KeyColour(benchmark::State& state) {
    compare(
        state,
        [&](uint8_t* p) {
            // The plain side reads its key from pixel (7, 9) of the same restored image.
            gmpi_gui::applyKeyColour({p, side * 4, side, side}, 7, 9);
        },
        [&](uint8_t* p) {
            uint32_t key;
            // The offset is (9 × 512 + 7) × 4 = 18,460 bytes. The key is read inside the timed
            // span, alongside the plain loop.
            std::memcpy(&key, p + (size_t{9} * side + 7) * 4, 4);
            plainKey(p, pixelCount, key);
        });
}

// With UseManualTime, the reported time is the pass's time alone.
BENCHMARK(MaskPassIntegers)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(MaskPassLinear)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(KeyColour)->UseManualTime()->Unit(benchmark::kMicrosecond);

// ---- the image cache, through host fakes that do only what a host must ----

template <class Face>
class Counted : public Face {
public:
    // No interface is ever found. The count starts at 1, so a freshly created object already
    // carries the single reference handed to the caller.
    int32_t queryInterface(const gmpi::MpGuid&, void** out) noexcept override {
        *out = nullptr;
        return gmpi::RESULT_UNSUPPORTED;
    }
    int32_t addRef() noexcept override { return ++refs_; }
    // When the last reference is released, the object deletes itself. The virtual destructor lets
    // that delete destroy the derived fake.
    int32_t release() noexcept override {
        if (--refs_ != 0) return refs_;
        delete this;
        return 0;
    }
    virtual ~Counted() = default;

private:
    int32_t refs_ = 1;
};

class Bitmap final : public Counted<gmpi_gui_api::IBitmap> {
public:
    // The constructor copies the whole encoded buffer, so each load pays one 262,144-byte copy.
    explicit Bitmap(const std::vector<uint8_t>& encoded) : pixels_(encoded) {}  // the "decode": one copy
    int32_t reservedSlot3() noexcept override { return gmpi::RESULT_UNSUPPORTED; }
    int32_t reservedSlot4() noexcept override { return gmpi::RESULT_UNSUPPORTED; }
    int32_t reservedSlot5() noexcept override { return gmpi::RESULT_UNSUPPORTED; }
    int32_t reservedSlot6() noexcept override { return gmpi::RESULT_UNSUPPORTED; }
    // It reports 64 × 1024 pixels, the same count as the factory's buffer.
    int32_t getPixelSize(gmpi_gui_api::PixelSize* size) noexcept override {
        *size = {64, 64 * 16};
        return gmpi::RESULT_OK;
    }
    // Pixel access always fails, with a null out-pointer.
    int32_t accessPixels(gmpi_gui_api::IBitmapPixels** out, int32_t) noexcept override {
        *out = nullptr;
        return gmpi::RESULT_FAIL;
    }

private:
    std::vector<uint8_t> pixels_;
};

class Factory final : public gmpi_gui_api::IDrawingFactory {
public:
    int32_t queryInterface(const gmpi::MpGuid&, void** out) noexcept override {
        *out = nullptr;
        return gmpi::RESULT_UNSUPPORTED;
    }
    // The factory lives inside Host, so its counts are constants and release never frees it.
    int32_t addRef() noexcept override { return 2; }
    int32_t release() noexcept override { return 1; }
    int32_t createPathGeometry(gmpi_gui_api::IPathGeometry** out) noexcept override {
        *out = nullptr;
        return gmpi::RESULT_FAIL;
    }
    int32_t createTextFormat(const char*, gmpi::IMpUnknown*, int32_t, int32_t, int32_t, float, const char*,
                             gmpi_gui_api::ITextFormat** out) noexcept override {
        *out = nullptr;
        return gmpi::RESULT_FAIL;
    }
    int32_t reservedSlot5() noexcept override { return gmpi::RESULT_UNSUPPORTED; }
    // Each call creates a new Bitmap holding one reference, which passes to the caller.
    int32_t loadImageFile(const char*, gmpi_gui_api::IBitmap** out) noexcept override {
        *out = new Bitmap(encoded_);
        return gmpi::RESULT_OK;
    }

private:
    // The buffer is 64 × 64 × 16 = 65,536 pixels × 4 bytes, all set to 0x80.
    std::vector<uint8_t> encoded_ = std::vector<uint8_t>(64 * 64 * 16 * 4, 0x80);  // 64 x 1024 pixels
};

class MetadataFile final : public Counted<gmpi::IHostFile> {
public:
    // This copies count bytes from text. Callers are expected to ask for no more than getFileSize
    // reported.
    int32_t read(void* buffer, int64_t count, int32_t) noexcept override {
        std::memcpy(buffer, text, static_cast<size_t>(count));
        return gmpi::RESULT_OK;
    }
    int32_t reservedSlot4() noexcept override { return gmpi::RESULT_UNSUPPORTED; }
    // The size excludes the string's terminating null.
    int32_t getFileSize(int64_t* out) noexcept override {
        *out = static_cast<int64_t>(sizeof text - 1);
        return gmpi::RESULT_OK;
    }
    static constexpr const char text[] = "type knob\nframe_size 64 64\norientation rotary\n";
};

// getImage receives this one object both as the GUI host and as the graphics host.
class Host final : public gmpi::IGuiHost2, public gmpi::IGraphicsHost {
public:
    int32_t queryInterface(const gmpi::MpGuid&, void** out) noexcept override {
        *out = nullptr;
        return gmpi::RESULT_UNSUPPORTED;
    }
    // The host is a stack object, so its reference counts are constants.
    int32_t addRef() noexcept override { return 2; }
    int32_t release() noexcept override { return 1; }
    int32_t transmitPinValue(int32_t, int32_t, const void*, int32_t) noexcept override { return gmpi::RESULT_OK; }
    int32_t reservedSlot4() noexcept override { return gmpi::RESULT_UNSUPPORTED; }
    int32_t reservedSlot5() noexcept override { return gmpi::RESULT_UNSUPPORTED; }
    int32_t sendProcessorMessage(int32_t, int32_t, const void*) noexcept override { return gmpi::RESULT_OK; }
    int32_t reservedSlot7() noexcept override { return gmpi::RESULT_UNSUPPORTED; }
    // The type argument is ignored, so every resource type for a name resolves to "C:/skins/" plus
    // that name, assigned through the IString queried from text.
    int32_t findResourcePath(const char* name, const char*, gmpi::IMpUnknown* text) noexcept override {
        void* string = nullptr;
        text->queryInterface(gmpi::MP_IID_STRING, &string);
        path_.assign("C:/skins/").append(name);
        static_cast<gmpi::IString*>(string)->assign(path_.data(), static_cast<int32_t>(path_.size()));
        return gmpi::RESULT_OK;
    }
    // Each open returns a new MetadataFile holding one reference for the caller.
    int32_t openFile(const char*, gmpi::IMpUnknown** out) noexcept override {
        *out = new MetadataFile();
        return gmpi::RESULT_OK;
    }
    int32_t reservedSlot3() noexcept override { return gmpi::RESULT_UNSUPPORTED; }
    // This hands out the member factory, whose addRef and release are constants.
    int32_t getHostFactory(gmpi::IMpUnknown** out) noexcept override {
        *out = &factory_;
        return gmpi::RESULT_OK;
    }
    int32_t invalidateRect(const gmpi::Rect*) noexcept override { return gmpi::RESULT_OK; }
    int32_t requestLayout() noexcept override { return gmpi::RESULT_OK; }
    int32_t setCapture() noexcept override { return gmpi::RESULT_OK; }
    int32_t getCapture(int32_t* out) noexcept override {
        *out = 0;
        return gmpi::RESULT_OK;
    }
    int32_t releaseCapture() noexcept override { return gmpi::RESULT_OK; }
    int32_t createPopupMenu(const gmpi::Rect*, gmpi::IMpUnknown** out) noexcept override {
        *out = nullptr;
        return gmpi::RESULT_FAIL;
    }

private:
    Factory factory_;
    std::string path_;
};

// For 100, the names run from "panel/knob-0.png" to "panel/knob-99.png".
std::vector<std::string> imageNames(int count) {
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) names.push_back("panel/knob-" + std::to_string(i) + ".png");
    return names;
}

// Each load fills a fresh Bitmap from the shared cache instance; DoNotOptimize keeps the result
// from being discarded.
void load(Host& host, const std::string& name) {
    gmpi_gui::Bitmap bitmap;
    gmpi_gui::ImageCache::instance().getImage(bitmap, &host, &host, name.c_str());
    benchmark::DoNotOptimize(bitmap.get());
}

void CacheHit(benchmark::State& state) {
    Host host;
    // The client lives for the whole benchmark, so the 100 entries loaded next stay cached through
    // the timed loop.
    const gmpi_gui::ImageCacheClient client;
    const auto names = imageNames(100);
    // These untimed loads are all misses and fill the cache with the 100 names.
    for (const auto& name : names) load(host, name);
    for (auto _ : state) load(host, names.back());  // found last: the whole list is searched
    // This reports the cache's entry count as the timed loop leaves it.
    state.counters["entries"] = static_cast<double>(gmpi_gui::ImageCache::instance().entryCount());
}

void CacheMiss(benchmark::State& state) {
    Host host;
    const auto names = imageNames(101);
    Clock::duration missTime{};
    for (auto _ : state) {
        // The client is destroyed at the end of each iteration, so every round refills the cache
        // from empty.
        const auto client = std::make_unique<gmpi_gui::ImageCacheClient>();  // the only one: its loss empties the cache
        for (int i = 0; i < 100; ++i) load(host, names[static_cast<size_t>(i)]);
        const auto t0 = Clock::now();
        // The 101st name has not been loaded this round, so this single timed load is a miss
        // behind 100 entries.
        load(host, names.back());
        const auto t1 = Clock::now();
        missTime += t1 - t0;
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    }
    // The summed miss time is averaged per iteration, in microseconds.
    state.counters["miss_us"] =
        std::chrono::duration<double, std::micro>(missTime).count() / static_cast<double>(state.iterations());
}

// CacheHit uses the framework's own timer over the whole loop body, while CacheMiss reports only
// the timed miss.
BENCHMARK(CacheHit)->Unit(benchmark::kNanosecond);
BENCHMARK(CacheMiss)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
