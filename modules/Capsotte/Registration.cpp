// The library's registrations, in one place so their order is fixed: the processor
// first, then the GUI.
#include "Capsotte.h"
#include "CapsotteGui.h"
#include "LegacyGuiRegistration.h"
#include "ProcessorRegistration.h"

namespace {
[[maybe_unused]] const bool processorRegistered = gmpi_sdk::registerProcessor<Capsotte>(u"CapsotteX");
[[maybe_unused]] const bool guiRegistered = gmpi_sdk::registerLegacyGui<CapsotteGui>(u"CapsotteX");
}  // namespace
