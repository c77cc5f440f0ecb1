/*
 * Tells whether a file is a 64-bit PE image and names the function at an image offset. readHead
 * reads at most a given number of bytes from a regular file, and coffHeader checks the MZ stub,
 * the PE signature and the PE32+ magic. functionAt then walks the COFF symbol table for the
 * function symbol with the highest address at or below the offset, and returns its demangled name
 * plus the distance from it.
 */
#include "PeFile.h"

#include <cxxabi.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>

namespace kvxbridge {

namespace {

// Out-of-range reads give a zero T instead of touching memory past the end, so a truncated header
// field reads as 0.
template <class T>
T at(const std::vector<uint8_t>& bytes, size_t offset) {
    T value{};
    if (offset + sizeof(T) <= bytes.size()) std::memcpy(&value, bytes.data() + offset, sizeof(T));
    return value;
}

// The file's bytes, when it is a regular file of at most `limit` bytes.
std::vector<uint8_t> readHead(const std::string& path, size_t limit) {
    std::vector<uint8_t> bytes;
    // O_NONBLOCK keeps open from waiting on a FIFO before fstat rejects it as not regular.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return bytes;
    struct stat info {};
    if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
        bytes.resize(std::min<size_t>(limit, static_cast<size_t>(info.st_size)));
        size_t got = 0;
        while (got < bytes.size()) {
            const ssize_t n = read(fd, bytes.data() + got, bytes.size() - got);
            if (n <= 0) break;
            got += static_cast<size_t>(n);
        }
        // A short or failed read leaves only the bytes actually got.
        bytes.resize(got);
    }
    close(fd);
    return bytes;
}

// Offset of the COFF file header ("PE\0\0" + 4), or 0 when this is no PE32+ image.
size_t coffHeader(const std::vector<uint8_t>& bytes) {
    if (bytes.size() < 0x40 || bytes[0] != 'M' || bytes[1] != 'Z') return 0;
    const auto pe = at<uint32_t>(bytes, 0x3C);
    // The signature must leave room for 4 signature bytes, the 20-byte COFF header and the 2-byte
    // optional-header magic: 24 + 2.
    if (pe > bytes.size() || bytes.size() - pe < 24 + 2 || std::memcmp(bytes.data() + pe, "PE\0\0", 4) != 0) return 0;
    const size_t coff = pe + 4;
    if (at<uint16_t>(bytes, coff + 20) != 0x20B) return 0;  // the optional header's PE32+ magic
    return coff;
}

std::string demangled(const std::string& name) {
    int status = 0;
    char* plain = abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status);
    // A name that does not demangle (a C name, say) comes back unchanged.
    if (plain == nullptr) return name;
    std::string text = plain;
    std::free(plain);
    return text;
}

}  // namespace

bool isWindowsLibrary(const std::string& path) { return coffHeader(readHead(path, 4096)) != 0; }

std::string functionAt(const std::string& path, uint64_t offset) {
    // The symbol table usually lies near the file's end, so this reads far more than the 4096
    // bytes isWindowsLibrary needs.
    const std::vector<uint8_t> bytes = readHead(path, 512u << 20);
    const size_t coff = coffHeader(bytes);
    if (coff == 0) return std::string();
    const auto sectionCount = at<uint16_t>(bytes, coff + 2);
    const auto symbols = at<uint32_t>(bytes, coff + 8);
    const auto symbolCount = at<uint32_t>(bytes, coff + 12);
    const auto optionalSize = at<uint16_t>(bytes, coff + 16);
    // Each symbol record is 18 bytes, and the whole table must lie inside the bytes read.
    if (symbols == 0 || symbolCount == 0 || symbols > bytes.size() ||
        static_cast<uint64_t>(symbolCount) * 18 > bytes.size() - symbols)
        return std::string();
    // Section headers follow the optional header, 40 bytes each, with the section's address at
    // +12.
    const size_t sections = coff + 20 + optionalSize;
    const size_t strings = symbols + static_cast<size_t>(symbolCount) * 18;
    std::string best;
    uint64_t bestAddress = 0;
    for (uint32_t i = 0; i < symbolCount; ++i) {
        const size_t s = symbols + static_cast<size_t>(i) * 18;
        const auto value = at<uint32_t>(bytes, s + 8);
        const auto section = at<int16_t>(bytes, s + 12);
        const auto type = at<uint16_t>(bytes, s + 14);
        const auto storage = bytes[s + 16];
        const auto auxiliary = bytes[s + 17];
        // Skips this symbol's auxiliary records so they are not read as symbols.
        i += auxiliary;
        // Functions: type 0x20, external (2) or static (3), in a section.
        if (section <= 0 || section > sectionCount || (type & 0x30) != 0x20 || (storage != 2 && storage != 3)) continue;
        const auto sectionAddress = at<uint32_t>(bytes, sections + static_cast<size_t>(section - 1) * 40 + 12);
        const uint64_t address = static_cast<uint64_t>(sectionAddress) + value;
        // Keeps the nearest symbol at or below the offset, and the first of equal addresses. With
        // symbols at 0x1000 and 0x1400 and offset 0x1410, the second wins and the result ends
        // "+0x10".
        if (address > offset || address < bestAddress || (!best.empty() && address == bestAddress)) continue;
        std::string name;
        // A zero first word means the name is in the string table, at the offset held in the next
        // word. Otherwise up to 8 name bytes are stored inline.
        if (at<uint32_t>(bytes, s) == 0) {
            const size_t text = strings + at<uint32_t>(bytes, s + 4);
            for (size_t c = text; c < bytes.size() && bytes[c] != 0; ++c) name += static_cast<char>(bytes[c]);
        } else {
            for (size_t c = 0; c < 8 && bytes[s + c] != 0; ++c) name += static_cast<char>(bytes[s + c]);
        }
        best = name;
        bestAddress = address;
    }
    if (best.empty()) return best;
    char distance[32];
    std::snprintf(distance, sizeof distance, "+0x%llx", static_cast<unsigned long long>(offset - bestAddress));
    return demangled(best) + distance;
}

}  // namespace kvxbridge
