/*
 * Reads the patch's "parameters" object into Parameter records, applies the command line's --set
 * overrides, checks each connection that has a parameter at one end, and holds a parameter's raw
 * value inside its range. readParameters fills patch_.parameters and parameterIndex_, and it
 * rejects names already in instanceIndex_, so modules must be read first. applyParameterValues
 * then overwrites stored values by name, and connections must come after both because endpoint()
 * resolves parameter names through parameterIndex_. parameterValue serves as the range check: a
 * value that clamping changes lies outside the range.
 */
#include "PatchReader.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace kvxhost::engine {

using json = PatchReader::json;

// Names come back in the order the parameters were stored, which is also the order of their
// indices in parameterIndex_.
std::vector<std::string> PatchReader::parameterNames() const {
    std::vector<std::string> names;
    for (const Parameter& p : patch_.parameters) names.push_back(p.name);
    return names;
}

void PatchReader::readParameters(const json& list, const std::string& where) {
    if (!list.is_object())
        fail(where,
             "expected an object naming each parameter, e.g. {\"choice\": {\"datatype\": \"int\", "
             "\"default\": 1}}");
    for (const auto& [name, entry] : list.items()) {
        const std::string at = key(where, name);
        // endpoint() treats a name without a dot as a parameter and a dotted one as
        // "instance.pin", so a dotted parameter name could never be reached.
        if (name.empty() || name.find('.') != std::string::npos)
            fail(at, "a parameter name must be non-empty and must not contain '.' (names with a dot are pins)");
        // instanceIndex_ already holds every module instance here, because read() calls
        // readModules before readParameters.
        if (instanceIndex_.count(name) != 0) fail(at, "names a module instance too; give the parameter another name");
        if (!entry.is_object() || !entry.contains("datatype"))
            fail(at,
                 "expected {\"datatype\": \"int\"} with optional \"default\", \"range\": [min, max] and "
                 "\"items\"");
        for (const auto& [k, v] : entry.items()) {
            (void)v;
            // "comment" is accepted and ignored, although the error text leaves it out.
            if (k != "datatype" && k != "default" && k != "range" && k != "items" && k != "comment")
                fail(key(at, k), "unknown key; expected datatype, default, range, items");
        }
        Parameter parameter;
        parameter.name = name;
        parameter.where = at;
        const std::string datatype = string(entry["datatype"], key(at, "datatype"), "bool, int, float or text");
        // Audio and MIDI are pin datatypes but not parameter types, so they are refused even when
        // the name parses.
        if (!gmpi::pinDatatypeFromName(datatype, &parameter.type) || parameter.type == gmpi::DATATYPE_AUDIO ||
            parameter.type == gmpi::DATATYPE_MIDI)
            fail(key(at, "datatype"), "expected bool, int, float or text");
        const bool numeric = parameter.type == gmpi::DATATYPE_INT || parameter.type == gmpi::DATATYPE_FLOAT;
        if (entry.contains("range")) {
            const json& range = entry["range"];
            if (!numeric) fail(key(at, "range"), "only an int or float parameter has a range");
            if (!range.is_array() || range.size() != 2) fail(key(at, "range"), "expected [minimum, maximum]");
            parameter.minimum = number(range[0], item(key(at, "range"), 0), "a number");
            parameter.maximum = number(range[1], item(key(at, "range"), 1), "a number");
            // The negated comparison rejects a minimum above the maximum, and the finiteness
            // checks reject infinite bounds before either is used for clamping.
            if (!(*parameter.minimum <= *parameter.maximum) || !std::isfinite(*parameter.minimum) ||
                !std::isfinite(*parameter.maximum))
                fail(key(at, "range"), "expected a finite minimum at or below the maximum");
            // An int range needs at least one whole number: [0.2, 0.8] gives ceil 1 > floor 0 and
            // fails, while [0.5, 3.2] holds 1 to 3.
            if (parameter.type == gmpi::DATATYPE_INT && std::ceil(*parameter.minimum) > std::floor(*parameter.maximum))
                fail(key(at, "range"), "holds no whole number");
        }
        if (entry.contains("items")) {
            if (parameter.type != gmpi::DATATYPE_INT) fail(key(at, "items"), "only an int parameter has items");
            parameter.items = string(entry["items"], key(at, "items"), "an item list, e.g. \"Off,Low,High\"");
        }
        if (entry.contains("default")) {
            parameter.value = valueBytes(entry["default"], parameter.type, key(at, "default"));
            // A default is in range when clamping leaves it unchanged: range [0, 10] with default
            // 12 clamps to 10, differs, and fails. Without a range parameterValue returns the
            // bytes as they are, so any default passes.
            if (parameterValue(parameter, parameter.value) != parameter.value)
                fail(key(at, "default"), "expected a default inside the range");
        } else {
            // With no default, the type's zero is clamped into the range, so an int range [5, 10]
            // starts at 5, and bool or text starts at false or an empty string.
            parameter.value = parameterValue(parameter, valueBytes(zeroOf(parameter.type), parameter.type, at));
        }
        // The index is the position the push_back below gives the parameter, so both stay in step.
        parameterIndex_[name] = static_cast<int32_t>(patch_.parameters.size());
        patch_.parameters.push_back(std::move(parameter));
    }
}

json PatchReader::zeroOf(gmpi::PinDatatype type) {
    switch (type) {
        case gmpi::DATATYPE_BOOL: return false;
        case gmpi::DATATYPE_TEXT: return "";
        default: return 0;
    }
}

// --set name=value, checked like the parameter's default.
void PatchReader::applyParameterValues() {
    // Each setting is split at its first '=', so "mode=a=b" sets "mode" to "a=b". A later setting
    // for the same name overwrites an earlier one.
    for (const std::string& setting : options_.parameterValues) {
        const auto equals = setting.find('=');
        const std::string name = setting.substr(0, equals);
        const auto found = parameterIndex_.find(name);
        // Without '=', substr(0, npos) is the whole setting, which may even match a parameter
        // name, so the npos test decides which message is given.
        if (equals == std::string::npos || found == parameterIndex_.end())
            throw PatchInputError("--set " + setting + ": " +
                                  (equals == std::string::npos ? std::string("expected NAME=VALUE")
                                                               : "the patch has no parameter \"" + name + "\"") +
                                  "; its parameters: " + joinNames(parameterNames()));
        Parameter& parameter = patch_.parameters[static_cast<size_t>(found->second)];
        const std::string text = setting.substr(equals + 1);
        // Text is taken as typed. Other types are parsed with exceptions off, so malformed input
        // yields a discarded json value instead of a parse exception, and it reaches valueBytes,
        // whose PatchError is caught below.
        json value = parameter.type == gmpi::DATATYPE_TEXT ? json(text) : json::parse(text, nullptr, false);
        try {
            parameter.value = valueBytes(value, parameter.type, "--set " + setting);
        } catch (const PatchError&) {
            throw PatchInputError("--set " + setting + ": expected " + valueExample(parameter.type) + " for \"" + name +
                                  "\" (" + gmpi::pinDatatypeName(parameter.type) + ")");
        }
        // A clamp can change the value only when a range is set, so minimum and maximum are
        // present whenever this message dereferences them.
        if (parameterValue(parameter, parameter.value) != parameter.value)
            throw PatchInputError("--set " + setting + ": outside the range of \"" + name + "\" (" +
                                  jsonNumber(*parameter.minimum) + " to " + jsonNumber(*parameter.maximum) + ")");
    }
}

std::string PatchReader::valueExample(gmpi::PinDatatype type) {
    switch (type) {
        case gmpi::DATATYPE_BOOL: return "true or false";
        case gmpi::DATATYPE_INT: return "a whole number";
        default: return "a number";
    }
}

std::string PatchReader::jsonNumber(double value) { return json(value).dump(); }

// A connection with a parameter at one end: a GUI pin shares it both ways, a processor
// control input hears it; nothing else can take part.
void PatchReader::linkParameter(const Connection& connection) {
    const std::string& at = connection.where;
    const Endpoint& a = connection.from;
    const Endpoint& b = connection.to;
    if (a.side == Side::parameter && b.side == Side::parameter)
        fail(at, "connects two parameters; connect each to the pins that share it");
    const bool parameterFirst = a.side == Side::parameter;
    const Endpoint& parameterEnd = parameterFirst ? a : b;
    const Endpoint& pin = parameterFirst ? b : a;
    const std::string pinAt = item(at, parameterFirst ? 1 : 0);
    const Parameter& parameter = patch_.parameters[static_cast<size_t>(parameterEnd.index)];
    if (pin.side == Side::processor && pin.output)
        fail(pinAt, pin.label +
                        " is a processor output; only GUI pins set a parameter (connect the output to a "
                        "GUI pin that is connected to \"" +
                        parameter.name + "\")");
    if (pin.type != parameter.type)
        fail(at, "connects " + pin.label + " (" + gmpi::pinDatatypeName(pin.type) + ") to the parameter \"" +
                     parameter.name + "\" (" + gmpi::pinDatatypeName(parameter.type) + "); expected the same datatype");
    for (const ParameterLink& link : patch_.parameterLinks)
        if (samePin(link.pin, pin))
            fail(at, pin.label + " is connected to the parameter \"" +
                         patch_.parameters[static_cast<size_t>(link.parameter)].name + "\" in " + link.where +
                         " already; a pin shares one parameter");
    patch_.parameterLinks.push_back({parameterEnd.index, pin, at});
}

// Only a numeric parameter with a range and a 4-byte value is clamped. Every other case, including
// no range, passes the bytes on unchanged.
std::vector<uint8_t> parameterValue(const Parameter& parameter, const std::vector<uint8_t>& bytes) {
    if (!parameter.minimum || bytes.size() != 4) return bytes;
    std::vector<uint8_t> clamped = bytes;
    if (parameter.type == gmpi::DATATYPE_FLOAT) {
        float value = 0;
        std::memcpy(&value, bytes.data(), 4);
        if (std::isnan(value)) return bytes;  // not a position in the range; passed on as sent
        // Float bounds are narrowed to float before clamping, so the result is compared in the
        // value's own precision.
        value = std::clamp(value, static_cast<float>(*parameter.minimum), static_cast<float>(*parameter.maximum));
        std::memcpy(clamped.data(), &value, 4);
    } else if (parameter.type == gmpi::DATATYPE_INT) {
        int32_t value = 0;
        std::memcpy(&value, bytes.data(), 4);
        // Ints are clamped in double to the whole numbers inside the range: with range [0.5, 3.7],
        // 7 becomes 3 and -2 becomes 1.
        const double limited =
            std::clamp(static_cast<double>(value), std::ceil(*parameter.minimum), std::floor(*parameter.maximum));
        value = static_cast<int32_t>(limited);
        std::memcpy(clamped.data(), &value, 4);
    }
    return clamped;
}

}  // namespace kvxhost::engine
