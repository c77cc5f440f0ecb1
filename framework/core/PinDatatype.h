// Pin datatypes: the numbers processor pins, GUI pins and hosts share, and the one table
// of their names (the names module descriptions and host messages use).
#pragma once

#include <cstdint>
#include <string_view>

namespace gmpi {

enum PinDatatype : int32_t {
    DATATYPE_TEXT = 1,   // UTF-16 code units, 2 bytes each
    DATATYPE_MIDI = 2,   // MIDI 1.0 bytes or MIDI 2.0 packets
    DATATYPE_BOOL = 4,   // 1 byte (a 4-byte int is taken too)
    DATATYPE_AUDIO = 5,  // a buffer of 32-bit floats per block
    DATATYPE_FLOAT = 6,  // 4 bytes
    DATATYPE_INT = 8,    // 4 bytes, signed
};

/// A datatype and the name module descriptions give it. [any thread]
struct PinDatatypeName {
    PinDatatype datatype;  ///< the number
    const char* name;      ///< "text", "midi", "bool", "audio", "float" or "int"
};
inline constexpr PinDatatypeName pinDatatypeNames[] = {
    {DATATYPE_TEXT, "text"},   {DATATYPE_MIDI, "midi"},   {DATATYPE_BOOL, "bool"},
    {DATATYPE_AUDIO, "audio"}, {DATATYPE_FLOAT, "float"}, {DATATYPE_INT, "int"},
};

/// "text", "midi", "bool", "audio", "float" or "int"; "unknown" for another number.
constexpr const char* pinDatatypeName(int32_t datatype) noexcept {
    for (const PinDatatypeName& entry : pinDatatypeNames)
        if (entry.datatype == datatype) return entry.name;
    return "unknown";
}

/// The datatype with this name; false (and *out unchanged) for any other text.
constexpr bool pinDatatypeFromName(std::string_view name, PinDatatype* out) noexcept {
    for (const PinDatatypeName& entry : pinDatatypeNames) {
        if (name == entry.name) {
            *out = entry.datatype;
            return true;
        }
    }
    return false;
}

}  // namespace gmpi
