// ContextItemSink: what a host hands to a GUI's fillContextMenu; it collects the items
// the GUI adds (IContextItemSink::addContextItem), for the host's script to choose from
// and pass back with contextItemChosen. Host-owned; it counts the references a library
// takes (leakedRefs). [UI thread]
#pragma once

#include <cstdint>
#include <vector>

#include "HostInterfaces.h"
#include "HostObject.h"
#include "PopupMenu.h"

namespace kvxhost::graphics {

class ContextItemSink final : public gmpi::IContextItemSink {
public:
    int32_t queryInterface(const gmpi::MpGuid& iid, void** out) noexcept override;
    int32_t addRef() noexcept override { return refs_.addRefCount(); }
    int32_t release() noexcept override { return refs_.releaseCount(); }
    int32_t addContextItem(const char* text, int32_t id, int32_t flags) noexcept override;

    gmpi::IMpUnknown* unknown() noexcept { return this; }
    const std::vector<MenuItem>& items() const { return items_; }
    int32_t leakedRefs() const noexcept { return refs_.leakedRefs(); }

private:
    HostObject refs_;
    std::vector<MenuItem> items_;
};

}  // namespace kvxhost::graphics
