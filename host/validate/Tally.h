// Folds repeated findings into one line each: the first occurrence keeps its full text
// (with where it happened), later ones with the same key are only counted, so a fault
// seen in every block reads as one failure "in N blocks" rather than thousands.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "Child.h"

namespace kvxhost::validate {

class Tally {
public:
    void note(const std::string& key, const std::string& message) {
        auto found = counts_.find(key);
        if (found == counts_.end()) {
            counts_[key] = 1;
            order_.push_back({key, message});
        } else {
            ++found->second;
        }
    }
    void flush(Check& check, const char* unit) {
        for (const auto& [key, message] : order_) {
            const int64_t n = counts_[key];
            check.fail(n > 1 ? message + "\n    (seen " + std::to_string(n) + " times in all, " + unit + ")" : message);
        }
        order_.clear();
        counts_.clear();
    }
    bool empty() const { return order_.empty(); }
    bool seen(const std::string& key) const { return counts_.count(key) != 0; }

private:
    std::map<std::string, int64_t> counts_;
    std::vector<std::pair<std::string, std::string>> order_;
};

}  // namespace kvxhost::validate
