// The library's registrations, in one place so their order is fixed: the processor
// first, then the keyboard GUI (kind 2) under the same module ID.
#include "GuiRegistration.h"
#include "Keplow.h"
#include "KeplowGui.h"
#include "ProcessorRegistration.h"

namespace {
[[maybe_unused]] const bool processorRegistered = gmpi_sdk::registerProcessor<Keplow>(u"Keplow");
[[maybe_unused]] const bool guiRegistered = gmpi_sdk::registerGui<KeplowGui>(u"Keplow");
}  // namespace
