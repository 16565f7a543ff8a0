#pragma once
// The developer's .env file: the first one found in the working directory or one of its parents fills in
// environment variables that are not already set. Loaded before logging, so it can set VEXO_LOG too.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vexo::shell {

// The .env nearest to start (start itself, then each parent up to the root), if any.
std::optional<std::filesystem::path> find_env_file(const std::filesystem::path& start);

// The assignments of a .env text in order: KEY=value lines, "export " allowed, blank lines and "#" comments
// skipped; single quotes keep the text as is, double quotes understand \n, \t, \" and \\; an unquoted value
// is trimmed and ends at " #". Parsing stops at the first line that is none of these.
std::vector<std::pair<std::string, std::string>> parse_env_text(std::string_view text);

// Finds and applies the file; variables already set keep their values. A missing or unreadable file is
// ignored. Returns how many variables were set.
std::size_t load_env_file(const std::filesystem::path& start);

}  // namespace vexo::shell
