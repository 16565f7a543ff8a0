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
  // Besides the shell: sub-agents (they run with origin System), other conversations of the owner (a cloud
  // peer could read them out into its channel), skills (installs unpack code the execute tool runs; written
  // skills land in later prompts), roles (their automations run workflow activities whose tool calls carry
  // origin User, so whoever may create or change a role reaches every tool through it) and "event" (it runs a
  // shell command at once and plants commands and prompts that the scheduler runs later).
  const std::set<std::string> denied = {"shell",         "system:shell", "os:shell", "agent:task",
                                        "agent:session", "skill",        "role",     "event"};
  for (const Origin origin : {Origin::Comm, Origin::App, Origin::Skill}) {
    policy.origin_denies[origin] = denied;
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
