// What both halves of the engine need to know of a patch's instances: how their pins are
// named in logs and messages, their datatypes, and how one is created through its
// library's factory.
#pragma once

#include <cstdint>
#include <string>

#include "IMpUnknown.h"
#include "Library.h"
#include "Patch.h"
#include "RefPtr.h"

namespace kvxhost::engine {

// "osc.Pulse", "cap.gui.Note Name"; a pin the description lacks by its index.
std::string pinLabel(const Patch& patch, int32_t instance, Side side, int32_t index);
gmpi::PinDatatype describedType(const Patch& patch, int32_t instance, Side side, int32_t index);

PatchError instanceError(const Patch& patch, const Instance& instance, const std::string& what);
// "Tickwen.kvx: module \"Tickwen\" kind 0", for messages.
std::string moduleText(const Instance& instance, int32_t kind);

// Creates one instance of the module and answers the IMpUnknown of what the factory made;
// throws PatchError naming the instance when it fails. A legacy GUI (kind 1) is created
// with createWithHost, which attaches it: that is the only way it learns of its host.
// Every other kind is created bare, and the caller attaches it through its face.
gmpi_sdk::RefPtr<gmpi::IMpUnknown> createUnknown(const Patch& patch, const Instance& instance, Library& library,
                                                 int32_t kind, gmpi::IMpUnknown* legacyHost);

// The face the engine drives an instance through; throws PatchError when it is not offered.
template <class Face>
gmpi_sdk::RefPtr<Face> createInstance(const Patch& patch, const Instance& instance, Library& library, int32_t kind,
                                      gmpi::IMpUnknown* legacyHost, const gmpi::MpGuid& iid, const char* faceName) {
    const gmpi_sdk::RefPtr<gmpi::IMpUnknown> created = createUnknown(patch, instance, library, kind, legacyHost);
    gmpi_sdk::RefPtr<Face> face;
    created->queryInterface(iid, face.put());
    if (!face)
        throw instanceError(patch, instance, moduleText(instance, kind) + ": the instance does not offer " + faceName);
    return face;
}

}  // namespace kvxhost::engine
