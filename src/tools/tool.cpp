/*
 * Holds the shared parts of the tool interface: result makers, fixed names for the enums, and the
 * defaults a tool gets when it does not look at its input.
 */
#include "tools/tool.hpp"

#include <nlohmann/json.hpp>
#include <utility>

namespace vexo::tools {

ToolResult ToolResult::ok(std::string content) { return ToolResult{std::move(content), std::nullopt, false}; }

ToolResult ToolResult::error(std::string content) { return ToolResult{std::move(content), std::nullopt, true}; }

std::string_view to_string(ToolResourceKind kind) { return kind == ToolResourceKind::Screen ? "Screen" : "Browser"; }

std::string_view grant_key(ToolResourceKind kind) { return kind == ToolResourceKind::Screen ? "screen" : "browser"; }

std::string_view to_string(Origin origin) {
  switch (origin) {
    case Origin::User:
      return "User";
    case Origin::Comm:
      return "Comm";
    case Origin::App:
      return "App";
    case Origin::Skill:
      return "Skill";
    case Origin::System:
      return "System";
  }
  // Reached only by a value outside the enumerators; without a default case, compilers can warn
  // when a new origin is not handled.
  return "User";
}

bool Tool::requires_approval_for(const nlohmann::json&) const { return requires_approval(); }

std::optional<ToolResourceKind> Tool::resource_kind(const nlohmann::json&) const { return std::nullopt; }

}  // namespace vexo::tools
