/*
 * Reports what runBlock cost per sample across timed runs, after merging runs that share a
 * scenario name. The overall figure weights each scenario by its samples, not by how many runs it
 * had. With a positive budget, an overall figure above it fails the check and names the slowest
 * merged scenario.
 */
#include "CostCheck.h"

#include <algorithm>
#include <cstdio>

namespace kvxhost::validate {

void reportCost(Check& check, const std::vector<Cost>& cost, double budget) {
    std::vector<Cost> merged;  // one per block size and rate, in sweep order
    int64_t nanoseconds = 0, samples = 0;
    for (const Cost& c : cost) {
        nanoseconds += c.nanoseconds;
        samples += c.samples;
        // Entries with equal scenario text add up: 100 ns over 10 samples and 300 ns over 30
        // samples become 400 over 40, which is 10 ns per sample.
        auto same = std::find_if(merged.begin(), merged.end(), [&](const Cost& m) { return m.scenario == c.scenario; });
        if (same == merged.end()) {
            merged.push_back(c);
        } else {
            same->nanoseconds += c.nanoseconds;
            same->samples += c.samples;
        }
    }
    if (samples == 0) {
        check.judgedNothing("no block ran, so there is nothing to time");
        return;
    }
    const double perSample = static_cast<double>(nanoseconds) / static_cast<double>(samples);
    check.figure("ns per sample", perSample);
    const Cost* slowest = nullptr;
    for (const Cost& m : merged) {
        if (m.samples == 0) continue;
        const double figure = static_cast<double>(m.nanoseconds) / static_cast<double>(m.samples);
        check.figure("ns per sample, " + m.scenario, figure);
        // Cross-multiplies by the current slowest's own sample count, which is nonzero because
        // zero-sample scenarios are skipped; on a tie the earlier scenario stays.
        if (slowest == nullptr ||
            figure * static_cast<double>(slowest->samples) > static_cast<double>(slowest->nanoseconds))
            slowest = &m;
    }
    if (budget <= 0) {
        check.judgedNothing("timed, not judged: no budget given (--budget-ns-per-sample N fails a processor above N)");
        return;
    }
    if (perSample > budget) {
        char text[256];
        std::snprintf(text, sizeof text,
                      "runBlock took %.4g ns per sample over the processing sweep, above the budget of %.10g ns per "
                      "sample (--budget-ns-per-sample); the slowest, %.4g ns per sample, in ",
                      perSample, budget,
                      static_cast<double>(slowest->nanoseconds) / static_cast<double>(slowest->samples));
        check.fail(text + slowest->scenario);
    }
}

}  // namespace kvxhost::validate
