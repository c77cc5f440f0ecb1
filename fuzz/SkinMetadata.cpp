// Fuzzes the image metadata reader with any bytes and any reported size. The first byte
// picks how the host's getFileSize relates to the bytes its read delivers (exact, larger,
// smaller, zero, negative, huge); the rest are the file. The reader must read only what
// its own buffer holds, ask for no more than it allocated, release the file, and give
// the record the same fields as reading the same bytes directly.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "HostInterfaces.h"
#include "ImageMetadata.h"
#include "InterfaceIds.h"

using gmpi_gui::ImageMetadata;

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

class File final : public gmpi::IHostFile {
public:
    File(const uint8_t* data, size_t size, int64_t reported) : data_(data), size_(size), reported_(reported) {}
    int32_t queryInterface(const gmpi::MpGuid&, void** out) noexcept override {
        *out = nullptr;
        return gmpi::RESULT_UNSUPPORTED;
    }
    int32_t addRef() noexcept override { return ++refs; }
    int32_t release() noexcept override { return --refs; }
    int32_t read(void* buffer, int64_t count, int32_t zero) noexcept override {
        check(zero == 0 && count >= 0 && count <= gmpi_gui::maxMetadataBytes && count <= reported_ &&
              buffer != nullptr);
        check(++reads == 1);
        const size_t n = static_cast<size_t>(count) < size_ ? static_cast<size_t>(count) : size_;
        // Write the whole count the reader asked for, so a buffer shorter than that shows.
        std::memset(buffer, 0, static_cast<size_t>(count));
        if (n != 0) std::memcpy(buffer, data_, n);
        return gmpi::RESULT_OK;
    }
    int32_t reservedSlot4() noexcept override { std::abort(); }
    int32_t getFileSize(int64_t* out) noexcept override {
        *out = reported_;
        return gmpi::RESULT_OK;
    }
    int32_t refs = 1;
    int reads = 0;

private:
    const uint8_t* data_;
    size_t size_;
    int64_t reported_;
};

bool same(const ImageMetadata& a, const ImageMetadata& b) {
    return a.type == b.type && a.frameSize.width == b.frameSize.width && a.frameSize.height == b.frameSize.height &&
           std::memcmp(&a.padding, &b.padding, sizeof a.padding) == 0 && a.handleRange.start == b.handleRange.start &&
           a.handleRange.end == b.handleRange.end && a.mouseResponse == b.mouseResponse &&
           std::memcmp(&a.segmentCount, &b.segmentCount, sizeof(float)) == 0 &&
           a.transparentPixel.x == b.transparentPixel.x && a.transparentPixel.y == b.transparentPixel.y &&
           std::memcmp(&a.handleRect, &b.handleRect, sizeof a.handleRect) == 0 && a.imageSize.width == 0 &&
           a.imageSize.height == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint8_t mode = data[0];
    const uint8_t* bytes = data + 1;
    const size_t n = size - 1;
    const auto length = static_cast<int64_t>(n);
    int64_t reported = length;
    switch (mode % 8) {
        case 1: reported = length + 1 + mode; break;
        case 2: reported = length > mode ? length - mode : 0; break;
        case 3: reported = 0; break;
        case 4: reported = -1 - mode; break;
        case 5: reported = mode == 255 ? (int64_t{1} << 40) : length; break;  // rare: a 16 MiB buffer
        default: break;
    }

    ImageMetadata record;
    record.imageSize = {3, 3};
    File file(bytes, n, reported);
    gmpi_gui::readImageMetadata(record, &file);
    check(file.refs == 0);
    check(file.reads == (reported > 0 ? 1 : 0));

    // What the reader saw: the delivered bytes, zeros up to the reported size (capped).
    std::string seen;
    if (reported > 0) {
        const auto count =
            static_cast<size_t>(reported < gmpi_gui::maxMetadataBytes ? reported : gmpi_gui::maxMetadataBytes);
        seen.assign(count, '\0');
        std::memcpy(&seen[0], bytes, count < n ? count : n);
    }
    ImageMetadata direct;
    gmpi_gui::applyImageMetadataText(direct, reinterpret_cast<const uint8_t*>(seen.data()), seen.size());
    check(same(record, direct));
    return 0;
}
