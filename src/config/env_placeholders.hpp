#pragma once
// Environment placeholders in the configuration text, expanded before the YAML is read, so that a
// deployment can set values such as the public base URL without a file on disk.
#include <expected>
#include <string>
#include <string_view>

namespace vexo::config {

// Replaces ${NAME}, ${NAME:-default} and $NAME with the variable's value and $$ with one '$', scanning
// once from left to right (inserted values are not scanned again, placeholders do not nest). A set
// variable wins even when empty; the default serves when it is unset or not valid UTF-8. Fails with
// "error looking key 'NAME' up: environment variable not found" (or "... was not valid unicode: \"...\"")
// when a variable without default cannot be used.
std::expected<std::string, std::string> expand_env_placeholders(std::string_view text);

}  // namespace vexo::config
