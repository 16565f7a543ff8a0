// The "os" tool's readers of outside text: glob patterns against names and paths (g: pattern, NUL, text),
// the file line reader (l: buffer size and kept bytes from the next two bytes, then the file), ripgrep's
// output lines (r) and a process listing's output (p).
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "dispatch.hpp"
#include "entry_point.hpp"
#include "tools/os/glob_pattern.hpp"
#include "tools/os/grep_tool.hpp"
#include "tools/os/line_reader.hpp"
#include "tools/os/shell_tool.hpp"

namespace {

namespace os = vexo::tools::os;
using vexo::fuzz::check;

// The tag picks one of four readers, each of which turns the remaining bytes into arguments for an
// os helper and traps when the result breaks a rule. An invalid glob must match nothing, kept line
// text must respect its limits, a ripgrep path must be a prefix of its line, and a process line
// must hold no newline.
void read_glob(std::string_view bytes) {
  const auto split = bytes.find('\0');
  const std::string_view pattern = bytes.substr(0, split);
  // Without a NUL the whole input is the pattern. The test is needed because npos + 1 wraps to 0
  // and would pass the whole input as text too.
  const std::string_view text = split == std::string_view::npos ? std::string_view() : bytes.substr(split + 1);
  (void)os::glob_has_wildcard(pattern);
  const bool valid = os::glob_is_valid(pattern);
  for (const auto mode : {os::GlobMode::Name, os::GlobMode::Path}) {
    const bool matched = os::glob_match(pattern, text, mode);
    check(valid || !matched);
  }
}

void read_lines(std::string_view bytes) {
  if (bytes.size() < 3) return;
  // The buffer is 1 to 16 bytes, so lines easily span several fills; a byte of 16 gives 1.
  const std::size_t buffer_size = static_cast<unsigned char>(bytes[0]) % 16 + 1;
  const std::size_t keep = static_cast<unsigned char>(bytes[1]) % 32;
  // The stream reads from this string's storage, so it is declared before file and destroyed after
  // it.
  std::string content(bytes.substr(2));
  const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(fmemopen(content.data(), content.size(), "r"),
                                                             std::fclose);
  if (!file) return;
  os::LineReader reader(file.get(), buffer_size, keep);
  os::Line line;
  std::size_t total = 0;
  while (true) {
    auto more = reader.next(line);
    if (!more || !*more) break;
    check(line.text.size() <= keep && line.text.size() <= line.length);
    total += line.length;
    check(total <= content.size());
  }
}

void read_rg(std::string_view bytes) {
  while (!bytes.empty()) {
    const auto end = bytes.find('\n');
    const std::string_view line = bytes.substr(0, end);
    const std::string_view path = os::grep_tool::rg_line_path(line);
    check(line.starts_with(path));
    // Leaves before the removal below, where npos + 1 would remove nothing and repeat the last
    // line forever.
    if (end == std::string_view::npos) break;
    bytes.remove_prefix(end + 1);
  }
}

void read_ps(std::string_view bytes) {
  for (const auto& line : os::shell_tool::process_lines(std::string(bytes))) {
    check(line.find('\n') == std::string::npos);
  }
}

constexpr vexo::fuzz::Reader kReaders[] = {{'g', read_glob}, {'l', read_lines}, {'r', read_rg}, {'p', read_ps}};

}  // namespace

extern "C" int VEXO_FUZZ_ENTRY_POINT(const std::uint8_t* data, std::size_t size) {
  vexo::fuzz::dispatch(kReaders, data, size);
  return 0;
}
