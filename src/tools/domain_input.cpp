/*
 * Reads a resource and action pair from JSON and reports the first problem as a text.
 * parse_domain_input accepts an object or an array and passes each value it needs through
 * domain_string, which uses domain_describe to word the error for a value of the wrong type.
 */
#include "tools/domain_input.hpp"

#include <nlohmann/json.hpp>

namespace vexo::tools {
namespace {

// How a JSON value is named in an invalid-type message.
std::string domain_describe(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null:
      return "null";
    case nlohmann::json::value_t::boolean:
      return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
      return "integer `" + value.dump() + "`";
    case nlohmann::json::value_t::number_float:
      return "floating point `" + value.dump() + "`";
    case nlohmann::json::value_t::string:
      // dump adds the quotes and escapes, so the string shows as it would in JSON.
      return "string " + value.dump();
    case nlohmann::json::value_t::array:
      return "sequence";
    case nlohmann::json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

std::expected<std::string, std::string> domain_string(const nlohmann::json& value) {
  if (!value.is_string()) {
    return std::unexpected("invalid type: " + domain_describe(value) + ", expected a string");
  }
  return value.get<std::string>();
}

}  // namespace

std::expected<DomainInput, std::string> parse_domain_input(const nlohmann::json& input) {
  DomainInput out;
  if (input.is_object()) {
    // The resource is checked before the action, so {"resource": 5} reports the integer and not
    // the missing action. An absent resource stays empty, but a null one is an error.
    if (const auto it = input.find("resource"); it != input.end()) {
      auto resource = domain_string(*it);
      if (!resource) {
        return std::unexpected(resource.error());
      }
      out.resource = std::move(*resource);
    }
    const auto it = input.find("action");
    if (it == input.end()) {
      return std::unexpected("missing field `action`");
    }
    auto action = domain_string(*it);
    if (!action) {
      return std::unexpected(action.error());
    }
    out.action = std::move(*action);
    return out;
  }
  if (input.is_array()) {
    const std::size_t size = input.size();
    // Tested before any element is read, so an array that is too long gets the length error
    // whatever it holds.
    if (size > 2) {
      return std::unexpected("invalid length " + std::to_string(size) + ", expected fewer elements in array");
    }
    if (size >= 1) {
      auto resource = domain_string(input[0]);
      if (!resource) {
        return std::unexpected(resource.error());
      }
      out.resource = std::move(*resource);
    }
    // Comes after the resource check: [5] is reported for its type, ["bot"] for its length.
    if (size < 2) {
      return std::unexpected("invalid length 1, expected struct DomainInput with 2 elements");
    }
    auto action = domain_string(input[1]);
    if (!action) {
      return std::unexpected(action.error());
    }
    out.action = std::move(*action);
    return out;
  }
  return std::unexpected("invalid type: " + domain_describe(input) + ", expected struct DomainInput");
}

}  // namespace vexo::tools
