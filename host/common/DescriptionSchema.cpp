/*
 * Checks a parsed JSON document against the description schema with a small recursive subset of
 * JSON Schema: $ref into #/$defs, oneOf, type, enum, minimum, maximum, minLength, required,
 * properties, additionalProperties, minItems, uniqueItems and items. Checker keeps the root schema
 * for resolving references and walks schema and value together. It appends one readable problem
 * per failure, with a path such as "ports[2].name", instead of stopping at the first.
 * checkDescriptionSchema parses the schema text once and answers the problems, empty when the
 * document conforms.
 */
#include "DescriptionSchema.h"

#include <stdexcept>

namespace kvxhost {

namespace {

using nlohmann::json;

// Names as JSON Schema uses them: signed and unsigned integers are both "integer", floats
// "number".
std::string typeOf(const json& value) {
    switch (value.type()) {
        case json::value_t::null: return "null";
        case json::value_t::boolean: return "boolean";
        case json::value_t::number_integer:
        case json::value_t::number_unsigned: return "integer";
        case json::value_t::number_float: return "number";
        case json::value_t::string: return "string";
        case json::value_t::array: return "array";
        case json::value_t::object: return "object";
        default: return "other";
    }
}

// 3.0 against "integer": get<int64_t> gives 3, equal as doubles, so it passes; 3.5 gives 3, which
// differs, so it fails.
bool hasType(const json& value, const std::string& type) {
    const std::string actual = typeOf(value);
    if (actual == type) return true;
    // 3.0 is an integer to a schema; a whole float counts as one, and any integer as a number.
    if (type == "number") return actual == "integer";
    if (type == "integer" && actual == "number")
        return value.get<double>() == static_cast<double>(value.get<int64_t>());
    return false;
}

// At most 60 characters: 57 of the dump plus "...".
std::string shown(const json& value) {
    std::string text = value.dump();
    if (text.size() > 60) text = text.substr(0, 57) + "...";
    return text;
}

class Checker {
public:
    explicit Checker(const json& schema) : root_(schema) {}

    // A $ref replaces the whole schema node, so keywords beside it are not checked.
    void check(const json& schema, const json& value, const std::string& at, std::vector<std::string>& problems) const {
        if (schema.contains("$ref")) {
            check(resolve(schema["$ref"].get<std::string>()), value, at, problems);
            return;
        }
        const std::string where = at.empty() ? "the top level" : at;
        // Each option is checked into a scratch list whose problems are dropped; exactly one must
        // pass. Zero or two matches give one problem naming the options' types, e.g. "(expected
        // string or array of string)".
        if (schema.contains("oneOf")) {
            size_t matched = 0;
            std::vector<std::string> expected;
            for (const json& option : schema["oneOf"]) {
                std::vector<std::string> sub;
                check(option, value, at, sub);
                if (sub.empty()) ++matched;
                if (option.contains("type")) expected.push_back(option["type"].get<std::string>());
                if (option.contains("items") && option["items"].contains("type"))
                    expected.back() += " of " + option["items"]["type"].get<std::string>();
            }
            if (matched != 1) {
                std::string list;
                for (const std::string& e : expected) list += (list.empty() ? "" : " or ") + e;
                problems.push_back("at " + where + ": " + shown(value) + " (expected " + list + ")");
            }
            return;
        }
        // Returning here means no enum, bound or child of a wrongly typed value is checked.
        if (schema.contains("type") && !hasType(value, schema["type"].get<std::string>())) {
            problems.push_back("at " + where + ": " + shown(value) + " is " + typeOf(value) + " (expected " +
                               schema["type"].get<std::string>() + ")");
            return;  // the other keywords would only repeat it
        }
        // Compared by JSON equality; every allowed value is listed in dump form.
        if (schema.contains("enum")) {
            bool found = false;
            std::string list;
            for (const json& allowed : schema["enum"]) {
                found = found || allowed == value;
                list += (list.empty() ? "" : ", ") + allowed.dump();
            }
            if (!found) problems.push_back("at " + where + ": " + shown(value) + " (expected one of " + list + ")");
        }
        // Bounds compare as doubles and apply only to numbers; a string under a numeric bound
        // passes them.
        if (schema.contains("minimum") && value.is_number() && value.get<double>() < schema["minimum"].get<double>())
            problems.push_back("at " + where + ": " + shown(value) + " (expected at least " + schema["minimum"].dump() +
                               ")");
        if (schema.contains("maximum") && value.is_number() && value.get<double>() > schema["maximum"].get<double>())
            problems.push_back("at " + where + ": " + shown(value) + " (expected at most " + schema["maximum"].dump() +
                               ")");
        // size() counts the string's bytes, so a multi-byte UTF-8 character counts more than once.
        if (schema.contains("minLength") && value.is_string() &&
            value.get<std::string>().size() < schema["minLength"].get<size_t>())
            problems.push_back("at " + where + ": " + shown(value) + " (expected at least " +
                               schema["minLength"].dump() + " character(s))");
        if (value.is_object()) checkObject(schema, value, at, problems);
        if (value.is_array()) checkArray(schema, value, at, problems);
    }

private:
    // Only local "#/$defs/<name>" references resolve. Any other form, or an undefined name, throws
    // logic_error, since the schema and not the document is at odds.
    const json& resolve(const std::string& ref) const {
        const std::string prefix = "#/$defs/";
        if (ref.compare(0, prefix.size(), prefix) != 0 || !root_["$defs"].contains(ref.substr(prefix.size())))
            throw std::logic_error("the description's schema refers to " + ref + ", which it does not define");
        return root_["$defs"][ref.substr(prefix.size())];
    }

    void checkObject(const json& schema, const json& value, const std::string& at,
                     std::vector<std::string>& problems) const {
        // Paths join with '.', with no leading dot at the top level.
        const std::string prefix = at.empty() ? "" : at + ".";
        // One problem per missing required name.
        if (schema.contains("required"))
            for (const json& name : schema["required"])
                if (!value.contains(name.get<std::string>()))
                    problems.push_back("at " + prefix + name.get<std::string>() + ": missing (a required field)");
        // With no properties keyword, every member is treated as unknown.
        const json empty = json::object();
        const json& properties = schema.contains("properties") ? schema["properties"] : empty;
        for (const auto& [name, member] : value.items()) {
            if (properties.contains(name)) {
                check(properties[name], member, prefix + name, problems);
            } else if (schema.value("additionalProperties", true) == false) {
                std::string known;
                for (const auto& p : properties.items()) known += (known.empty() ? "" : ", ") + p.key();
                problems.push_back("at " + prefix + name + ": not a field here (expected one of " + known + ")");
            }
        }
    }

    void checkArray(const json& schema, const json& value, const std::string& at,
                    std::vector<std::string>& problems) const {
        const std::string where = at.empty() ? "the top level" : at;
        // One problem for the count, not per item.
        if (schema.contains("minItems") && value.size() < schema["minItems"].get<size_t>())
            problems.push_back("at " + where + ": " + std::to_string(value.size()) + " item(s) (expected at least " +
                               schema["minItems"].dump() + ")");
        // Every pair is compared, and each repeat is reported against each earlier equal item:
        // three equal items give three problems (1 vs 0, 2 vs 0, 2 vs 1).
        if (schema.value("uniqueItems", false)) {
            for (size_t i = 0; i < value.size(); ++i)
                for (size_t j = 0; j < i; ++j)
                    if (value[i] == value[j])
                        problems.push_back("at " + at + "[" + std::to_string(i) + "]: " + shown(value[i]) +
                                           " repeats " + at + "[" + std::to_string(j) + "] (expected each once)");
        }
        // One schema applies to every element, at paths such as "list[3]".
        if (schema.contains("items"))
            for (size_t i = 0; i < value.size(); ++i)
                check(schema["items"], value[i], at + "[" + std::to_string(i) + "]", problems);
    }

    // Held by reference: the schema must outlive the Checker, which the static below ensures.
    const json& root_;
};

}  // namespace

std::vector<std::string> checkDescriptionSchema(const json& document) {
    // Parsed on the first call only; the static stays for later calls.
    static const json schema = json::parse(descriptionSchemaText());
    std::vector<std::string> problems;
    // The same schema serves as root and starting node, so a $ref anywhere resolves against it;
    // the empty path reads "the top level" in messages.
    Checker(schema).check(schema, document, "", problems);
    return problems;
}

}  // namespace kvxhost
