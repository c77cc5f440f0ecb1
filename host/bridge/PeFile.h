// What kvxhost reads of a Windows library's file itself: whether a file is one (a PE32+
// image, recognised by its headers whatever its name), and which function holds an address,
// from the COFF symbol table a library built with symbols carries.
#pragma once

#include <cstdint>
#include <string>

namespace kvxbridge {

// True for a 64-bit PE image. Reads only a regular file (never waits on a FIFO or device).
bool isWindowsLibrary(const std::string& path);

// "Module::function+0x1a" for an offset from the image's base (a relative virtual address),
// or empty when the file has no symbol there (a stripped library).
std::string functionAt(const std::string& path, uint64_t offset);

}  // namespace kvxbridge
