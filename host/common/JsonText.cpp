#include "JsonText.h"

#include <stdexcept>

#include "Text.h"

namespace kvxhost {

namespace {

struct Position {
    size_t line = 1, column = 1;
};

Position positionOf(const std::string& text, size_t offset) {
    Position p;
    for (size_t i = 0; i < offset && i < text.size(); ++i) {
        if (text[i] == '\n') {
            ++p.line;
            p.column = 1;
        } else {
            ++p.column;
        }
    }
    return p;
}

[[noreturn]] void failAt(const std::string& file, const std::string& text, size_t offset, const std::string& what) {
    const Position p = positionOf(text, offset);
    throw std::runtime_error(file + ":" + std::to_string(p.line) + ":" + std::to_string(p.column) + ": " + what);
}

// Brackets inside strings do not nest; an escaped quote does not end a string. Text that is
// not JSON is left for the parser to describe.
void checkDepth(const std::string& text, const std::string& file, const JsonLimits& limits) {
    int depth = 0;
    bool inString = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
            continue;
        }
        if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limits.maxDepth)
                failAt(file, text, i,
                       "arrays and objects nested more than " + std::to_string(limits.maxDepth) + " levels deep; a " +
                           limits.what + " never needs that many, so it is refused");
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
}

template <class Json>
Json parse(const std::string& text, const std::string& file, const JsonLimits& limits) {
    if (text.size() > limits.maxBytes)
        throw std::runtime_error(file + ": " + sizeText(text.size()) + ", larger than the " +
                                 sizeText(limits.maxBytes) + " a " + limits.what + " may hold");
    checkDepth(text, file, limits);
    try {
        return Json::parse(text);
    } catch (const nlohmann::json::parse_error& e) {
        // The parser counts bytes from 1 and reports the one after the fault.
        std::string what = e.what();
        const auto detail = what.find("syntax error");
        if (detail != std::string::npos) what = what.substr(detail);
        failAt(file, text, e.byte > 0 ? e.byte - 1 : 0, "not valid JSON: " + what);
    } catch (const nlohmann::json::exception& e) {
        // A number too large for a double (1e999) is refused this way, without a place.
        throw std::runtime_error(file + ": not valid JSON: " + e.what());
    }
}

}  // namespace

nlohmann::json parseJson(const std::string& text, const std::string& file, const JsonLimits& limits) {
    return parse<nlohmann::json>(text, file, limits);
}

nlohmann::ordered_json parseOrderedJson(const std::string& text, const std::string& file, const JsonLimits& limits) {
    return parse<nlohmann::ordered_json>(text, file, limits);
}

}  // namespace kvxhost
