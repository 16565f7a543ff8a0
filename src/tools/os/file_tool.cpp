/*
 * Turns the JSON input of a file call into a FileInput and passes it to the function for the named
 * action. The input is first checked to be an object, then read through one shared field table,
 * and any failure there ends the call before a file is touched. The grep action is also set up
 * here: its path is judged, defaults are filled in, and a request goes to the search code. The
 * stop token reaches grep alone.
 */
#include "tools/os/file_tool.hpp"

#include <nlohmann/json.hpp>

#include "common/json_record.hpp"
#include "platform/exe_lookup.hpp"
#include "tools/os/grep_tool.hpp"

namespace vexo::tools::os::file_tool {
namespace {

namespace record = common::json_record;

// Built on the first call and shared by later ones; initialisation of a local static is
// thread-safe. Only "action" has no default, so each action must itself check the fields it needs.
const record::Reader<FileInput>& file_input_reader() {
  static const auto reader = record::record<FileInput>(
      "FileInput",
      {record::field("action", &FileInput::action), record::field("path", &FileInput::path).or_default(),
       record::field("offset", &FileInput::offset).or_default(), record::field("limit", &FileInput::limit).or_default(),
       record::field("content", &FileInput::content).or_default(),
       record::field("append", &FileInput::append).or_default(),
       record::field("old_string", &FileInput::old_string).or_default(),
       record::field("new_string", &FileInput::new_string).or_default(),
       record::field("replace_all", &FileInput::replace_all).or_default(),
       record::field("pattern", &FileInput::pattern).or_default(),
       record::field("regex", &FileInput::regex).or_default(), record::field("glob", &FileInput::glob).or_default(),
       record::field("case_insensitive", &FileInput::case_insensitive).or_default(),
       record::field("_context", &FileInput::context).or_default()});
  return reader;
}

}  // namespace

ToolResult handle(const nlohmann::json& input, const FileContext& context, std::stop_token stop) {
  if (!input.is_object()) return ToolResult::error("invalid input: expected an object");
  // The record reader works on text, so the already parsed value is written out again for it.
  auto parsed = record::read(input.dump(), file_input_reader());
  if (!parsed) return ToolResult::error("invalid input: " + parsed.error());
  const FileInput& in = *parsed;
  if (in.action == "read") return read(in, context);
  if (in.action == "write") return write(in, context);
  if (in.action == "edit") return edit(in, context);
  if (in.action == "glob") return glob(in);
  if (in.action == "grep") return grep(in, context, std::move(stop));
  return ToolResult::error("Unknown action: " + in.action + " (valid: read, write, edit, glob, grep)");
}

// The path is judged as the caller gave it, while the expanded form goes into the request as the
// base. An empty path means the current folder for both.
ToolResult grep(const FileInput& input, const FileContext& context, std::stop_token stop) {
  if (input.regex.empty()) return ToolResult::error("Error: regex is required");
  const std::string base = input.path.empty() ? std::string(".") : expand_path(input.path);
  const std::string named = input.path.empty() ? std::string(".") : input.path;
  auto judged = judge_path(named, "grep", context);
  if (!judged) return ToolResult::error("Error: " + judged.error());
  grep_tool::SearchRequest request;
  // Looked up at every call, so installing or removing ripgrep takes effect at once.
  if (const auto rg = platform::exe_lookup::find("rg")) request.program = rg->string();
  request.regex = input.regex;
  request.base = base;
  // Passing the judged root keeps the search on the place that was judged; search follows the
  // links of base itself only when root is empty.
  request.root = *judged;
  // Left unset when empty, because an empty pattern would match no file name at all.
  if (!input.glob.empty()) request.file_filter = input.glob;
  request.case_insensitive = input.case_insensitive;
  // Zero or a negative limit means 100 matches.
  request.limit = input.limit >= 1 ? static_cast<std::size_t>(input.limit) : 100;
  return grep_tool::search(request, context, std::move(stop));
}

}  // namespace vexo::tools::os::file_tool
