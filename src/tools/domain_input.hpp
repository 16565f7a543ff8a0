#pragma once
// The resource/action pair that most tools read first from their input, with the reader's fixed error
// texts (a tool answers "Failed to parse input: " + the text when reading fails).
#include <expected>
#include <nlohmann/json_fwd.hpp>
#include <string>

namespace vexo::tools {

struct DomainInput {
  std::string resource;  // empty when the input names none
  std::string action;
  bool operator==(const DomainInput&) const = default;
};

// Reads an object {"resource"?, "action"} (other members ignored) or an array [resource, action]; both
// must be strings. Errors read like "missing field `action`" or "invalid type: integer `5`, expected a string".
std::expected<DomainInput, std::string> parse_domain_input(const nlohmann::json& input);

}  // namespace vexo::tools
