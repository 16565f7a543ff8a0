#pragma once
// Hard safety rules that refuse a few destructive operations outright, whatever the origin, entity or
// approval: privilege raising, user switching, root deletion, raw disk and device writes, fork bombs, and
// file writes inside the system and program directories. Every refusal text begins "BLOCKED: ".
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace vexo::tools::safeguard {

// Checks a call of the named tool (the name the call resolved to). Command rules apply to "shell" calls
// (resource empty or "bash", action "exec"), to "os" calls whose resource is "shell" with action "exec", and
// to each line of what such a call writes to a session (action "write": "data", else "text");
// the protected-directory rule applies to "file" and "system" calls and to "os" calls on the "file"
// resource, with action "write" or "edit". Nothing when the call may proceed, else the refusal text.
std::optional<std::string> check(std::string_view tool_name, const nlohmann::json& input);

// The description of the protected area holding an absolute (backslash-separated) path, if any.
std::optional<std::string> check_protected_path(std::string_view path);

// The absolute form of a path as the drive-letter file system reads it, from the given current directory:
// forward slashes read as backslashes, "." and ".." folded. Nothing for a path holding a NUL character.
std::optional<std::string> full_path(std::string_view path, std::string_view current_dir);

}  // namespace vexo::tools::safeguard
