#pragma once
// What a command line written by the model runs in: the platform's native shell, and an environment from
// which the variables that change how programs load or start, and the server's own key material, are gone.
#include <string>
#include <utility>
#include <vector>

namespace vexo::tools {

// The shell program and its leading arguments; the command text follows as one more argument.
std::pair<std::string, std::vector<std::string>> shell_command();

// The server's environment as (name, value) pairs, in the system's order, without: the loader and shell
// start-up variables (LD_PRELOAD, BASH_ENV, NODE_OPTIONS, ... and any LD_*, DYLD_* or BASH_FUNC_* name,
// compared in upper case) and the server's secrets (JWT_SECRET, MCP_ENCRYPTION_KEY, provider API keys).
std::vector<std::pair<std::string, std::string>> sanitized_env();

// The same as "NAME=value" entries, the form a child process is given.
std::vector<std::string> sanitized_env_entries();

}  // namespace vexo::tools
