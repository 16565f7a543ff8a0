#pragma once
// Tool input schemas in the restricted form the Gemini API accepts: six upper-case types, description,
// enum, properties, required and items; every other JSON Schema keyword is dropped.
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace vexo::ai::providers::gemini {

// One schema node. Absent optionals are not written; present but empty ones are (as [] or {}).
struct GeminiSchema {
  std::string type;  // "OBJECT", "STRING", "NUMBER", "INTEGER", "BOOLEAN" or "ARRAY"
  std::optional<std::string> description;
  std::optional<std::vector<std::string>> enum_values;
  std::optional<std::map<std::string, GeminiSchema>> properties;
  std::optional<std::vector<std::string>> required;
  std::unique_ptr<GeminiSchema> items;
};

// Rewrites a tool's JSON input schema; never fails (a non-object gives type "OBJECT" alone).
GeminiSchema convert_schema(const nlohmann::json& schema);

// The schema as a JSON object with its keys in ascending order.
nlohmann::json to_json(const GeminiSchema& schema);

}  // namespace vexo::ai::providers::gemini
