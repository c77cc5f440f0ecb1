// processor/denormals: subnormal numbers under the host's rule (flush-to-zero and
// denormals-are-zero, FloatEnvironment.h), on one instance with its pins at their defaults;
// DenormalsCheck.cpp says what it judges.
#pragma once

#include "Child.h"
#include "Library.h"
#include "Random.h"
#include "Tally.h"

namespace kvxhost::validate {

struct DenormalFindings {
    Check output;        // subnormal output, and the timing's figures and notes
    Tally floatControl;  // calls that left the floating-point control word changed
};

// Runs the check's blocks and timings; the caller decides what fails at its strictness.
void checkDenormals(Library& library, const ModuleDescription& module, DenormalFindings& found, Random& random);

}  // namespace kvxhost::validate
