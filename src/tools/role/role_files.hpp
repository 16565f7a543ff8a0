#pragma once
// The files of a user role directory: ROLE.md (the persona), role.json (the configuration, the same text as
// the roles row's frontmatter) and manifest.json.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace vexo::tools::role_tool {

// Writes one file of a role directory (atomically).
std::expected<void, std::error_code> write_role_file(const std::filesystem::path& dir, std::string_view file,
                                                     std::string_view text);

// manifest.json of a user-created role: {"description", "name", "type": "role", "version": "1.0.0"},
// two-space indentation.
std::string user_manifest(const std::string& name, const std::string& description);

// The persona written when only a description is given.
std::string generated_persona(const std::string& name, const std::string& description);

// A persona as the model writes it: each backslash-n pair becomes a line break.
std::string persona_text(std::string text);

// True when the path exists (errors count as absent).
bool path_exists(const std::filesystem::path& path);

}  // namespace vexo::tools::role_tool
