// The library's registrations, in one place so their order is fixed: the processor
// first; the keyboard GUI (kind 2) is registered on the line after it.
#include "Keplow.h"
#include "ProcessorRegistration.h"

namespace {
[[maybe_unused]] const bool processorRegistered = gmpi_sdk::registerProcessor<Keplow>(u"Keplow");
}
