/*
 * Decides what a shell command's process inherits from the server's environment. sanitized_env
 * takes a snapshot, splits each entry and asks child_env_dropped about its name;
 * sanitized_env_entries joins what is left for starting a process. The filter looks at names and
 * not at values, so another variable to hide needs an entry in one of the two lists or a matching
 * prefix.
 */
#include "tools/child_env.hpp"

#include <algorithm>
#include <array>
#include <string_view>

#include "common/text.hpp"
#include "platform/env.hpp"

namespace vexo::tools {
namespace {

// Variables that make a program load foreign code or run start-up code.
constexpr std::array<std::string_view, 22> kChildEnvBlocked = {
    "LD_PRELOAD",
    "LD_LIBRARY_PATH",
    "LD_AUDIT",
    "DYLD_INSERT_LIBRARIES",
    "DYLD_LIBRARY_PATH",
    "DYLD_FRAMEWORK_PATH",
    "IFS",
    "CDPATH",
    "BASH_ENV",
    "ENV",
    "PROMPT_COMMAND",
    "SHELLOPTS",
    "BASHOPTS",
    "GLOBIGNORE",
    "PYTHONSTARTUP",
    "PYTHONPATH",
    "RUBYOPT",
    "RUBYLIB",
    "PERL5OPT",
    "PERL5LIB",
    "PERL5DB",
    "NODE_OPTIONS",
};

// Key material the server reads from its environment: a command the model writes must not see it.
constexpr std::array<std::string_view, 6> kChildEnvSecrets = {
    "JWT_SECRET", "MCP_ENCRYPTION_KEY", "ANTHROPIC_API_KEY", "OPENAI_API_KEY", "GOOGLE_API_KEY", "DEEPSEEK_API_KEY",
};

bool child_env_dropped(std::string_view name) {
  const std::string upper = common::text::to_upper(name);
  const std::string_view u = upper;
  if (std::find(kChildEnvBlocked.begin(), kChildEnvBlocked.end(), u) != kChildEnvBlocked.end() ||
      std::find(kChildEnvSecrets.begin(), kChildEnvSecrets.end(), u) != kChildEnvSecrets.end()) {
    return true;
  }
  // The prefixes catch names the lists cannot spell out: an exported bash function, for instance,
  // has its own name after BASH_FUNC_.
  return u.starts_with("LD_") || u.starts_with("DYLD_") || u.starts_with("BASH_FUNC_");
}

}  // namespace

std::pair<std::string, std::vector<std::string>> shell_command() { return {"/bin/sh", {"-c"}}; }

std::vector<std::pair<std::string, std::string>> sanitized_env() {
  std::vector<std::pair<std::string, std::string>> kept;
  for (const std::string& entry : platform::env::snapshot()) {
    const std::size_t eq = entry.find('=');
    // An entry without "=" or with nothing before it has no name to judge and is left out.
    if (eq == std::string::npos || eq == 0) {
      continue;
    }
    std::string name = entry.substr(0, eq);
    if (child_env_dropped(name)) {
      continue;
    }
    // Split at the first "=" only, so "A=b=c" gives the name A and the value "b=c".
    kept.emplace_back(std::move(name), entry.substr(eq + 1));
  }
  return kept;
}

std::vector<std::string> sanitized_env_entries() {
  std::vector<std::string> entries;
  for (auto& [name, value] : sanitized_env()) {
    entries.push_back(name + "=" + value);
  }
  return entries;
}

}  // namespace vexo::tools
