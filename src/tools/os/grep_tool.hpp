#pragma once
// Content search for the grep action: ripgrep when it is installed, else a built-in search over the pruned
// walk with PCRE2. Both answer "<path>:<line>:<text>" lines, refuse too broad roots, and never show lines of
// sensitive files. Both search the place the guard judged, held open (platform/held_dir.hpp): the built-in
// search opens every file inside its held folder without following a link at its name; ripgrep starts in the
// held folder (or reads the held file) and follows no link below it, but opens the files by name itself, so a
// folder swapped for a link while it runs can lead it elsewhere; its lines are judged once more before they
// are answered.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "tools/os/path_guard.hpp"
#include "tools/tool.hpp"

namespace vexo::tools::os::grep_tool {

struct SearchRequest {
  std::optional<std::string> program;      // full path of rg; none for the built-in search
  std::string regex;                       // never empty
  std::string base;                        // directory or file, home-expanded
  std::filesystem::path root;              // where base leads, as the guard judged it; empty: resolved here
  std::optional<std::string> file_filter;  // glob on file names
  bool case_insensitive = false;
  std::size_t limit = 100;  // 1 or more
};

ToolResult search(const SearchRequest& request, const file_tool::FileContext& context, std::stop_token stop);

// The path of a ripgrep output line "<path>:<number>:<text>": the text before the first ":<digits>:"; empty
// when there is none.
std::string_view rg_line_path(std::string_view line);

}  // namespace vexo::tools::os::grep_tool
