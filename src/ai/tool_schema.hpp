#pragma once
// The parameter schema that the Anthropic and Ollama requests send for a tool: "type" is always "object",
// then "properties" (a copy of the schema's own member, any JSON type, when it has one) and "required" (the
// string elements of the schema's "required" array, when it is an array). Nothing else of the schema is sent.
#include <nlohmann/json.hpp>

namespace vexo::ai::tool_schema {

// The object {"type":"object"[,"properties":...][,"required":[...]]} in that member order. A schema that is
// not a JSON object gives {"type":"object"}. Objects inside "properties" keep ascending key order.
nlohmann::ordered_json object_schema(const nlohmann::json& input_schema);

}  // namespace vexo::ai::tool_schema
