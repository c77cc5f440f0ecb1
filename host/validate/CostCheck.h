// processor/cost: what runBlock cost over the processing sweep, per sample, against the
// budget given (--budget-ns-per-sample).
#pragma once

#include <vector>

#include "Child.h"
#include "ScenarioRunner.h"

namespace kvxhost::validate {

// Time per sample over the sweep: all of runBlock's time over all the samples, so that
// each scenario counts by the audio it processed; each scenario's own figure besides,
// where small blocks show what a call costs.
void reportCost(Check& check, const std::vector<Cost>& cost, double budget);

}  // namespace kvxhost::validate
