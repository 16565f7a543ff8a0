#pragma once
// Access to the process environment. All reads and writes of environment variables go through here so
// that a change (such as the PATH extension of the agent-program detection) is seen consistently.
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace vexo::platform::env {

enum class LookupError { NotPresent, NotUnicode };

// The variable's value when it is set and valid UTF-8 (an empty value counts as set).
std::expected<std::string, LookupError> var(std::string_view name);
// The raw bytes of a set variable, valid UTF-8 or not (for error messages that quote it).
std::expected<std::string, LookupError> raw(std::string_view name);
void set(std::string_view name, std::string_view value);
void unset(std::string_view name);
// Every variable as a "NAME=value" entry, read under the same lock (the environment handed to a child).
std::vector<std::string> snapshot();

}  // namespace vexo::platform::env
