#include "ai/tool_schema.hpp"

namespace vexo::ai::tool_schema {

nlohmann::ordered_json object_schema(const nlohmann::json& input_schema) {
  nlohmann::ordered_json out;
  out["type"] = "object";
  if (!input_schema.is_object()) return out;
  if (const auto properties = input_schema.find("properties"); properties != input_schema.end()) {
    // Going through the sorted json type keeps every nested object in ascending key order.
    out["properties"] = nlohmann::ordered_json::parse(properties->dump());
  }
  if (const auto required = input_schema.find("required"); required != input_schema.end() && required->is_array()) {
    auto names = nlohmann::ordered_json::array();
    for (const auto& name : *required) {
      if (name.is_string()) names.push_back(name.get<std::string>());
    }
    out["required"] = std::move(names);
  }
  return out;
}

}  // namespace vexo::ai::tool_schema
