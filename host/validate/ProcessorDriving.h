// What the processor checks share to drive a processor: the bit patterns of the buffers
// they hand it, a host object for each instance, creating, attaching and releasing it, and
// the texts that name what they saw.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "Child.h"
#include "Hosts.h"
#include "IMpPlugin.h"
#include "Library.h"
#include "RealTimeGuard.h"
#include "RefPtr.h"
#include "Tally.h"

namespace kvxhost::validate {

constexpr int32_t guardSamples = 64;
constexpr uint32_t unwrittenBits = 0x7FC0DEADu;  // a quiet NaN no computation produces
constexpr uint32_t guardBits = 0xFFA5A5A5u;
constexpr uint32_t movedBits = 0xFFB0B0B0u;
constexpr int32_t maxBlock = 4096;

inline float fromBits(uint32_t bits) {
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}
inline uint32_t bitsOf(float f) {
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    return bits;
}

// A new host for one processor, kept until the process ends: a library that calls its host
// late must find it.
ProcessorHost& newHost(const ModuleDescription& module);

// "pin 1 \"Out\"".
std::string pinText(const PinDescription& p);

// Creates, attaches and answers the IMpPlugin2 face (holding the one reference), or null
// with the check failed.
gmpi_sdk::RefPtr<gmpi::IMpPlugin2> createProcessor(Library& library, const ModuleDescription& module,
                                                   ProcessorHost& host, bool withHost, Check& check);

// Gives back the last reference, which must destroy the processor.
void releaseProcessor(gmpi_sdk::RefPtr<gmpi::IMpPlugin2>& plugin, ProcessorHost& host, Check& check);

// Every host reference the processor took was given back.
void checkHostReferences(ProcessorHost& host, Check& check, const std::string& how);

// What the host saw the instance do wrong, folded by kind.
void takeHostFindings(ProcessorHost& host, Tally& tally);

// The first violation's stack, innermost first, as a report shows it.
std::string stackText(const realtime::Violation& v);

}  // namespace kvxhost::validate
