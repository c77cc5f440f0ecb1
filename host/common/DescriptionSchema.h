// The module description's JSON Schema (module-description.schema.json, installed as
// share/kvx/module-description.schema.json) and a check of a description against it.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace kvxhost {

// The schema's text, as the package installs it.
const char* descriptionSchemaText();

// Every place where the document breaks the schema, one line each, naming the field as
// "at modules[0].processor.pins[2].datatype: ..."; empty when it conforms. Knows the
// keywords the description's schema uses: type, enum, required, properties,
// additionalProperties, items, minItems, uniqueItems, minLength, minimum, maximum, oneOf and
// $ref
// into its own $defs.
std::vector<std::string> checkDescriptionSchema(const nlohmann::json& document);

}  // namespace kvxhost
