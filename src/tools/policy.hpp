#pragma once
// The fixed tool rules built at start-up: which tools (or tool:resource pairs) a call from a given origin
// may not use, and the default list of read-only shell commands handed to the "os" tool.
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "tools/tool.hpp"

namespace vexo::tools {

struct ToolPolicy {
  // Complete command lines or command names the "os" tool may treat as read-only.
  std::set<std::string> safe_commands;
  // Per origin: tool names, or "<tool>:<resource>" texts, that calls from that origin may not use.
  std::map<Origin, std::set<std::string>> origin_denies;

  // 26 safe commands; Comm, App and Skill may not use "shell", "system:shell", "os:shell", "agent:task",
  // "agent:session", "skill", "role" or "event".
  static ToolPolicy defaults();

  // True when the origin's set holds the tool name, or "<tool>:<resource>" when a resource is given.
  // Exact, case-sensitive comparison.
  bool is_denied_for_origin(Origin origin, std::string_view tool, std::optional<std::string_view> resource) const;

  bool operator==(const ToolPolicy&) const = default;
};

}  // namespace vexo::tools
