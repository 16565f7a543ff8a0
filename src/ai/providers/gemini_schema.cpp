/*
 * Reduces a JSON Schema tree to GeminiSchema nodes and writes those back as JSON. convert_schema
 * descends through properties and items, treating description, enum, properties and required as
 * missing when they have the wrong type; to_json walks the result the same way. Both recurse once
 * per nesting level, so their depth follows that of the input.
 */
#include "ai/providers/gemini_schema.hpp"

#include <array>
#include <string_view>

#include "common/text.hpp"

namespace vexo::ai::providers::gemini {

namespace {

constexpr std::array<std::string_view, 6> kGeminiSchemaTypes = {"ARRAY",  "BOOLEAN", "INTEGER",
                                                                "NUMBER", "OBJECT",  "STRING"};

// Compares in upper case: "integer" gives "INTEGER", and "null" becomes "NULL", matches nothing
// and ends as "STRING". A type that is missing or not a string gives "OBJECT" instead.
std::string gemini_schema_type(const nlohmann::json& schema) {
  const auto found = schema.find("type");
  if (found == schema.end() || !found->is_string()) return "OBJECT";
  std::string upper = common::text::to_upper(found->get_ref<const std::string&>());
  for (const auto known : kGeminiSchemaTypes) {
    if (upper == known) return upper;
  }
  return "STRING";  // null, any, date and other names Gemini does not know
}

// The string elements of an array member, in order; absent when the member is missing or not an array.
std::optional<std::vector<std::string>> gemini_string_list(const nlohmann::json& schema, const char* key) {
  const auto found = schema.find(key);
  if (found == schema.end() || !found->is_array()) return std::nullopt;
  std::vector<std::string> out;
  for (const auto& element : *found) {
    if (element.is_string()) out.push_back(element.get<std::string>());
  }
  return out;
}

}  // namespace

GeminiSchema convert_schema(const nlohmann::json& schema) {
  GeminiSchema out;
  // Also reached for nested nodes through the recursion: a property whose schema is just `true`
  // becomes a plain "OBJECT".
  if (!schema.is_object()) {
    out.type = "OBJECT";
    return out;
  }
  out.type = gemini_schema_type(schema);
  if (const auto found = schema.find("description"); found != schema.end() && found->is_string()) {
    out.description = found->get<std::string>();
  }
  out.enum_values = gemini_string_list(schema, "enum");
  if (const auto found = schema.find("properties"); found != schema.end() && found->is_object()) {
    std::map<std::string, GeminiSchema> properties;
    for (const auto& [name, value] : found->items()) properties.emplace(name, convert_schema(value));
    // Moved because it has to be: the unique_ptr in each GeminiSchema makes the nodes impossible
    // to copy.
    out.properties = std::move(properties);
  }
  out.required = gemini_string_list(schema, "required");
  if (const auto found = schema.find("items"); found != schema.end()) {
    // Held by pointer, since a node cannot contain another node of its own type by value. Any
    // value under "items" is converted, so a non-object there gives an "OBJECT" element type.
    out.items = std::make_unique<GeminiSchema>(convert_schema(*found));
  }
  return out;
}

nlohmann::json to_json(const GeminiSchema& schema) {
  nlohmann::json out = nlohmann::json::object();
  out["type"] = schema.type;
  if (schema.description) out["description"] = *schema.description;
  if (schema.enum_values) out["enum"] = *schema.enum_values;
  if (schema.properties) {
    nlohmann::json properties = nlohmann::json::object();
    for (const auto& [name, property] : *schema.properties) properties[name] = to_json(property);
    out["properties"] = std::move(properties);
  }
  if (schema.required) out["required"] = *schema.required;
  if (schema.items) out["items"] = to_json(*schema.items);
  return out;
}

}  // namespace vexo::ai::providers::gemini
