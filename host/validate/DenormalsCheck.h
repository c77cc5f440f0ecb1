// processor/denormals: subnormal numbers, on one instance with its pins at their defaults.
#pragma once

#include "Child.h"
#include "Library.h"
#include "Random.h"

namespace kvxhost::validate {

// Runs the check's blocks and timings, with its findings in found (failures, notes,
// figures); the caller decides what fails at its strictness.
void checkDenormals(Library& library, const ModuleDescription& module, Check& found, Random& random);

}  // namespace kvxhost::validate
