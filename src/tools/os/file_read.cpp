// The read action: numbered lines of a window of a text file.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "common/text.hpp"
#include "tools/os/file_tool.hpp"
#include "tools/os/judged_place.hpp"
#include "tools/os/line_reader.hpp"

namespace vexo::tools::os::file_tool {
namespace {

constexpr std::size_t kReadBuffer = 1u << 20;
// Counted in bytes: a line of 2000 bytes is shown whole, one of 2001 is cut and ends in "...".
constexpr std::size_t kReadLineCut = 2000;
constexpr std::int64_t kReadDefaultLines = 2000;

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

void read_append_line(std::string& out, std::int64_t number, const Line& line) {
  char prefix[32];
  // Numbers are padded to six columns and wider ones simply take more room. The longest 64-bit
  // value with its sign, the tab and the final NUL still fit in 32 bytes.
  std::snprintf(prefix, sizeof prefix, "%6lld\t", static_cast<long long>(number));
  out += prefix;
  if (line.length > kReadLineCut) {
    out.append(common::text::utf8_prefix(line.text, kReadLineCut)).append("...");
  } else {
    out += line.text;
  }
  out += '\n';
}

}  // namespace

ToolResult read(const FileInput& input, const FileContext& context) {
  if (input.path.empty()) return ToolResult::error("Error: path is required");
  // The judgement comes before anything is opened, and the opening below uses the judged path. The
  // expanded path p serves only for messages.
  auto judged = judge_path(input.path, "read", context);
  if (!judged) return ToolResult::error("Error: " + judged.error());
  const std::string p = expand_path(input.path);
  // Lines count from 1, so an offset of 0, 1 or less starts at the first line.
  const std::int64_t start = input.offset >= 2 ? input.offset : 1;
  const std::int64_t max = input.limit >= 1 ? input.limit : kReadDefaultLines;

  auto place = open_judged_place(*judged);
  if (!place) {
    if (place.error() == std::errc::no_such_file_or_directory) return ToolResult::error("File not found: " + p);
    return ToolResult::error("Error accessing file: " + place.error().message());
  }
  const auto directory = [&] {
    return ToolResult::error("Path is a directory: " + p + "\nUse glob action to list directory contents");
  };
  if (place->name.empty()) return directory();  // the root folder
  auto opened = place->dir.open_for_reading(place->name);
  if (!opened) {
    if (opened.error() == std::errc::no_such_file_or_directory) return ToolResult::error("File not found: " + p);
    if (opened.error() == std::errc::is_a_directory) return directory();
    return ToolResult::error("Error opening file: " + opened.error().message());
  }
  std::unique_ptr<std::FILE, FileCloser> file(::fdopen(opened->fd(), "rb"));
  if (!file) return ToolResult::error(std::string("Error opening file: ") + std::strerror(errno));
  // Once fdopen succeeds the stream owns the descriptor, so the handle must give it up or it would
  // be closed twice. Releasing only after the null check leaves the handle as owner when fdopen
  // fails.
  opened->release();

  LineReader reader(file.get(), kReadBuffer, kReadLineCut + 4);
  std::string out;
  std::int64_t n = 0;
  std::int64_t shown = 0;
  Line line;
  while (true) {
    auto next = reader.next(line);
    if (!next) return ToolResult::error("Error reading file: " + next.error().message());
    if (!*next) break;
    ++n;
    // Checked before the offset is applied, so a bad line ahead of the window also fails the read,
    // and lines already collected are discarded.
    if (!line.valid_utf8) return ToolResult::error("Error reading file: stream did not contain valid UTF-8");
    if (n < start) continue;
    if (shown == max) {
      out += "\n... (showing lines " + std::to_string(start) + "-" + std::to_string(n - 1) + " of " +
             std::to_string(n) + "+)";
      break;
    }
    read_append_line(out, n, line);
    ++shown;
  }
  // Each shown line adds at least its number, even a blank one, so empty output means that no line
  // reached start.
  if (out.empty()) {
    if (start == 1) return ToolResult::ok("(file is empty)");
    return ToolResult::ok("(file has fewer than " + std::to_string(start) + " lines)");
  }
  return ToolResult::ok(std::move(out));
}

}  // namespace vexo::tools::os::file_tool
