/*
 * Writes a PNG diff image carrying a tEXt chunk that marks it as made by kvxhost diff, and
 * recognizes such a file by finding that exact chunk before the image data. writeDiffImage splices
 * the mark after the header chunk of the encoded PNG and writes the result through OutputFile.
 * isDiffImage reads at most the first 4096 bytes and walks the chunks from the signature.
 */
#include "DiffImageFile.h"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "Canvas.h"
#include "OutputFile.h"

namespace kvxhost {

namespace {

// A tEXt chunk: keyword, a zero byte, text.
constexpr char markKeyword[] = "Software";
constexpr char markText[] = "kvxhost diff image";
constexpr uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

// Computes the CRC-32 that PNG puts on each chunk's type and data; the table is built once, on
// first use.
uint32_t crc32(const uint8_t* data, size_t size) {
    static const std::array<uint32_t, 256> table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t n = 0; n < 256; ++n) {
            uint32_t c = n;
            for (int k = 0; k < 8; ++k) c = (c & 1) != 0 ? 0xedb88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    uint32_t c = 0xffffffffu;
    for (size_t i = 0; i < size; ++i) c = table[(c ^ data[i]) & 0xff] ^ (c >> 8);
    return c ^ 0xffffffffu;
}

void putBigEndian(std::vector<uint8_t>& out, uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(value >> shift));
}

uint32_t bigEndian(const uint8_t* p) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]};
}

std::vector<uint8_t> markChunk() {
    std::vector<uint8_t> body{'t', 'E', 'X', 't'};
    // sizeof includes the keyword's terminating zero, which serves as the separator; the -1 on the
    // text leaves its zero out.
    body.insert(body.end(), markKeyword, markKeyword + sizeof markKeyword);  // with its zero byte
    body.insert(body.end(), markText, markText + sizeof markText - 1);
    std::vector<uint8_t> chunk;
    // The length field counts only the data, not the four type bytes that body begins with, while
    // the CRC covers both.
    putBigEndian(chunk, static_cast<uint32_t>(body.size() - 4));
    chunk.insert(chunk.end(), body.begin(), body.end());
    putBigEndian(chunk, crc32(body.data(), body.size()));
    return chunk;
}

void writeAll(int descriptor, const std::vector<uint8_t>& bytes, const std::string& path) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(descriptor, bytes.data() + done, bytes.size() - done);
        // An interrupted write is retried, and a short write continues from where it stopped.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw std::runtime_error(path + ": cannot write the diff image: " + std::strerror(errno));
        done += static_cast<size_t>(n);
    }
}

}  // namespace

void writeDiffImage(const graphics::DecodedImage& image, const std::string& path) {
    std::vector<uint8_t> png = graphics::encodePng(image);
    // The mark goes right after the header (signature, IHDR of 13 bytes: 8 + 25), where
    // isDiffImage looks.
    constexpr size_t afterHeader = 8 + 4 + 4 + 13 + 4;
    // Output shorter than a header or without the PNG signature is refused before any file is
    // opened.
    if (png.size() < afterHeader || std::memcmp(png.data(), signature, 8) != 0)
        throw std::runtime_error(path + ": cannot write the diff image: the encoder gave no PNG");
    const std::vector<uint8_t> mark = markChunk();
    png.insert(png.begin() + afterHeader, mark.begin(), mark.end());
    media::OutputFile file(path);
    writeAll(file.descriptor(), png, path);
    file.commit();
}

bool isDiffImage(RegularFile& file) {
    std::vector<uint8_t> start(4096);
    size_t got = 0;
    while (got < start.size()) {
        const ssize_t n = ::read(file.descriptor(), start.data() + got, start.size() - got);
        if (n < 0 && errno == EINTR) continue;
        // End of file or a read error stops reading, and only the bytes read so far are checked.
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    if (got < 8 || std::memcmp(start.data(), signature, 8) != 0) return false;
    const std::vector<uint8_t> mark = markChunk();
    for (size_t at = 8; at + 12 <= got;) {
        const uint32_t length = bigEndian(&start[at]);
        // A chunk running past the bytes read cannot be checked, so the file is not taken for a
        // diff image.
        if (length > got || at + 12 + length > got) return false;
        // The mark is written before any image data, so reaching IDAT means it is absent.
        if (std::memcmp(&start[at + 4], "IDAT", 4) == 0) return false;
        // A chunk matches only when its length, type, keyword, text and CRC all equal the mark
        // byte for byte.
        if (12 + length == mark.size() && std::memcmp(&start[at], mark.data(), mark.size()) == 0) return true;
        at += 12 + length;
    }
    return false;
}

}  // namespace kvxhost
