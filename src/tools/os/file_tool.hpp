#pragma once
// The "file" resource: read text files with line numbers, write or append, exact-string edits, glob
// listings and content search. Everything runs inside the call. Only regular files are read or written:
// a FIFO would block the call and a device write could destroy a disk.
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <stop_token>
#include <string>

#include "tools/os/path_guard.hpp"
#include "tools/tool.hpp"

namespace vexo::tools::os::file_tool {

struct FileInput {
  std::string action;
  std::string path;
  std::int64_t offset = 0;
  std::int64_t limit = 0;
  std::string content;
  bool append = false;
  std::string old_string;
  std::string new_string;
  bool replace_all = false;
  std::string pattern;
  std::string regex;
  std::string glob;
  bool case_insensitive = false;
  std::int64_t context = 0;  // "_context": accepted and ignored
};

// The entry of the resource: parses the input ("invalid input: ..." when it does not fit) and runs the action.
ToolResult handle(const nlohmann::json& input, const FileContext& context, std::stop_token stop);

ToolResult read(const FileInput& input, const FileContext& context);
ToolResult write(const FileInput& input, const FileContext& context);
ToolResult edit(const FileInput& input, const FileContext& context);
ToolResult glob(const FileInput& input);
ToolResult grep(const FileInput& input, const FileContext& context, std::stop_token stop);

}  // namespace vexo::tools::os::file_tool
