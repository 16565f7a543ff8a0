#include "tools/policy.hpp"

namespace vexo::tools {

ToolPolicy ToolPolicy::defaults() {
  ToolPolicy policy;
  policy.safe_commands = {"ls",
                          "pwd",
                          "cat",
                          "head",
                          "tail",
                          "grep",
                          "find",
                          "which",
                          "type",
                          "jq",
                          "cut",
                          "sort",
                          "uniq",
                          "wc",
                          "echo",
                          "date",
                          "env",
                          "printenv",
                          "git status",
                          "git log",
                          "git diff",
                          "git branch",
                          "git show",
                          "go version",
                          "node --version",
                          "python --version"};
  // "event" runs a shell command at once and plants commands and prompts that the scheduler runs later.
  const std::set<std::string> shell_denied = {"shell", "system:shell", "os:shell", "event"};
  for (const Origin origin : {Origin::Comm, Origin::App, Origin::Skill}) {
    policy.origin_denies[origin] = shell_denied;
  }
  return policy;
}

bool ToolPolicy::is_denied_for_origin(Origin origin, std::string_view tool,
                                      std::optional<std::string_view> resource) const {
  const auto entry = origin_denies.find(origin);
  if (entry == origin_denies.end()) {
    return false;
  }
  const std::set<std::string>& denied = entry->second;
  if (denied.contains(std::string(tool))) {
    return true;
  }
  if (!resource) {
    return false;
  }
  std::string key;
  key.reserve(tool.size() + 1 + resource->size());
  key.append(tool).append(":").append(*resource);
  return denied.contains(key);
}

}  // namespace vexo::tools
