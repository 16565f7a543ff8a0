#pragma once
// Small helpers of the sandbox runtime: host pattern matching, the diagnostic lines switched on by
// VEXO_DEBUG, and path glob handling.
#include <optional>
#include <string>
#include <string_view>

namespace vexo::sandbox {

// "*.example.com" matches hosts one or more labels below example.com (not example.com itself); any other
// pattern matches the equal host. Both sides compared lower-cased.
bool matches_domain_pattern(std::string_view host, std::string_view pattern);

// While VEXO_DEBUG is set (to anything, the empty text included): "[SandboxDebug] <message>", with " WARN: "
// or " ERROR: " for levels beginning with "warn" or "error", written to standard error.
void debug_log(std::string_view message, std::optional<std::string_view> level = std::nullopt);

bool contains_glob_chars(std::string_view path);
// The path without one trailing "/**"; "/" when nothing is left.
std::string remove_trailing_glob_suffix(std::string_view path);

}  // namespace vexo::sandbox
