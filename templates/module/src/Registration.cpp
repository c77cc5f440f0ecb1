// The library's registrations, in one place so their order is fixed: the processor
// first, then the drawn GUI (kind 2) under the same module ID.
#include "GuiRegistration.h"
#include "ProcessorRegistration.h"
#include "TemplateGain.h"
#include "TemplateGainGui.h"

namespace {
[[maybe_unused]] const bool processorRegistered = gmpi_sdk::registerProcessor<TemplateGain>(u"TemplateGain");
[[maybe_unused]] const bool guiRegistered = gmpi_sdk::registerGui<TemplateGainGui>(u"TemplateGain");
}  // namespace
