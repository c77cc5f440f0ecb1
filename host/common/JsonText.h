// Parsing the JSON that users and libraries hand the host: patches, module descriptions,
// earlier reports. The parser itself builds a document without recursing, but copying,
// comparing or walking one recurses once per level, so a file nested a hundred thousand
// levels deep would overflow the stack long after it parsed. Nesting is therefore bounded
// before the parser sees the text, and every error names the file, the line and the column.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>

namespace kvxhost {

struct JsonLimits {
    size_t maxBytes;   // larger texts are refused before they are read whole
    int maxDepth;      // arrays and objects inside each other
    const char* what;  // "patch", "module description": for messages
};

// Far deeper than any patch or description needs, far shallower than the stack allows.
inline constexpr int jsonMaxDepth = 100;

// Throws std::runtime_error: "<file>:<line>:<column>: <what is wrong>" for text that is not
// JSON or is nested too deep, "<file>: ..." for text that is too large.
nlohmann::json parseJson(const std::string& text, const std::string& file, const JsonLimits& limits);
// The same, keeping the order in which the file gives the keys of each object.
nlohmann::ordered_json parseOrderedJson(const std::string& text, const std::string& file, const JsonLimits& limits);

}  // namespace kvxhost
