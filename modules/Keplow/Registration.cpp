// The library's registrations, in one place so their order is fixed: the processor
// first, then the keyboard GUI (kind 2) once there is one.
// TODO(issue 10): register the keyboard GUI here, after the processor.
#include "Keplow.h"
#include "ProcessorRegistration.h"

namespace {
[[maybe_unused]] const bool processorRegistered = gmpi_sdk::registerProcessor<Keplow>(u"Keplow");
}
