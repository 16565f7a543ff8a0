/*
 * Judges a tool call by its name and JSON input and returns a refusal text when a rule matches.
 * check picks the rules: a command goes to guard_command, session input is cut into lines that go
 * there one by one, and a file write goes to guard_protected_write. Command rules are text matches
 * on a trimmed, lower-cased copy. The path rule folds the path with full_path and compares it with
 * a table of directory prefixes. No state is kept between calls.
 */
#include "tools/safeguard.hpp"

#include <array>
#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <system_error>
#include <utility>
#include <vector>

#include "common/text.hpp"
#include "tools/resources.hpp"

namespace vexo::tools::safeguard {
namespace {

// Starts with a full stop because it is appended straight after a reason that has none.
constexpr std::string_view kHardLimit = ". This is a hard safety limit that cannot be overridden";

constexpr std::string_view kSudoRefusal =
    "BLOCKED: sudo is not permitted. Vexo must never run commands with elevated privileges. This is a hard safety "
    "limit that cannot be overridden. If you need root access, run the command manually in a terminal";
constexpr std::string_view kSuRefusal =
    "BLOCKED: su is not permitted. Vexo must never run commands as another user. This is a hard safety limit that "
    "cannot be overridden";

// A prefix must be lower case, use backslashes and have no trailing one, because
// check_protected_path compares it with a lower-cased path and looks for the separator right after
// it.
struct ProtectedArea {
  std::string_view prefix;
  std::string_view description;
};
// The "(x86)" directory needs its own entry: its name starts with "c:\program files", but a space
// follows there, not a backslash, so the shorter prefix does not cover it.
constexpr std::array kProtectedAreas = {
    ProtectedArea{"c:\\windows", "Windows system directory"},
    ProtectedArea{"c:\\program files", "installed program files"},
    ProtectedArea{"c:\\program files (x86)", "installed program files (32-bit)"},
};

// Each name is matched at the start of the command or after a space, whatever follows it, so
// "mkfs" also covers "mkfs.ext4". The second text completes "BLOCKED: " in the refusal.
constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kDiskTools = {{
    {"mkfs", "cannot format filesystems"},
    {"fdisk", "cannot modify disk partition tables"},
    {"gdisk", "cannot modify GPT partition tables"},
    {"parted", "cannot modify disk partitions"},
    {"wipefs", "cannot wipe filesystem signatures"},
}};

// A member that is present and a string, else the empty text.
std::string_view guard_field(const nlohmann::json& input, const char* key) {
  const auto it = input.find(key);
  if (it == input.end() || !it->is_string()) {
    return {};
  }
  // The view points into the JSON value, so it is valid only while input lives unchanged.
  return it->get_ref<const std::string&>();
}

bool guard_contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

bool guard_contains_any(std::string_view text, std::initializer_list<std::string_view> parts) {
  for (const std::string_view part : parts) {
    if (guard_contains(text, part)) {
      return true;
    }
  }
  return false;
}

// True when pattern occurs somewhere followed by the end, a space, '&' or ';'.
bool guard_contains_terminated(std::string_view text, std::string_view pattern) {
  // The search goes on one character after a hit with the wrong ending, so an early hit does not
  // hide a later one: in "rm -rf /tmp; rm -rf /" the first is followed by 't', the second by the
  // end, and the result is true.
  for (std::size_t at = text.find(pattern); at != std::string_view::npos; at = text.find(pattern, at + 1)) {
    const std::size_t end = at + pattern.size();
    if (end == text.size() || text[end] == ' ' || text[end] == '&' || text[end] == ';') {
      return true;
    }
  }
  return false;
}

std::string guard_refusal(std::string_view reason) {
  std::string text = "BLOCKED: ";
  text.append(reason)
      .append(kHardLimit)
      .append(". If you need to perform this operation, do it manually in a terminal");
  return text;
}

std::optional<std::string> guard_command(std::string_view raw_command) {
  // The patterns below must be written in lower case to match this copy. Trimming lets the
  // starts_with tests see the first word, and the copy must outlive the view c.
  const std::string command = common::text::to_lower(common::text::trim(raw_command));
  const std::string_view c = command;

  if (c.starts_with("sudo ") || c.starts_with("sudo\t") ||
      guard_contains_any(c, {" | sudo ", "| sudo ", " && sudo ", "&& sudo ", " ; sudo ", "; sudo ", " || sudo ",
                             "|| sudo ", "$(sudo ", "`sudo "})) {
    return std::string(kSudoRefusal);
  }
  if (c == "su" || c.starts_with("su ") || c.starts_with("su\t") ||
      guard_contains_any(c, {" | su ", " && su ", " ; su ", " || su "})) {
    return std::string(kSuRefusal);
  }
  if (guard_contains_terminated(c, "rm -rf /") || guard_contains_terminated(c, "rm -fr /") ||
      guard_contains_any(c, {"rm -rf /*", "rm -fr /*", "rm -rf --no-preserve-root /*"}) ||
      guard_contains_terminated(c, "rm -rf --no-preserve-root /")) {
    return guard_refusal("cannot delete root filesystem \u2014 this would destroy the operating system");
  }
  // Only the output side counts: "dd if=/dev/sda of=disk.img" passes this rule, "dd if=disk.img
  // of=/dev/sda" is refused.
  if (guard_contains(c, "dd ") && guard_contains_any(c, {"of=/dev/", "of= /dev/"})) {
    return guard_refusal("cannot write to block devices with dd \u2014 this could destroy disk data");
  }
  for (const auto& [tool, reason] : kDiskTools) {
    if (c.starts_with(tool) || guard_contains(c, std::string(" ").append(tool))) {
      return guard_refusal(reason);
    }
  }
  if (guard_contains(c, ":(){ :|:& };:")) {
    return guard_refusal("fork bomb detected \u2014 this would crash the system");
  }
  if (guard_contains_any(c, {"> /dev/", ">/dev/"})) {
    bool harmless = false;
    for (const std::string_view target : {"/dev/null", "/dev/stdout", "/dev/stderr"}) {
      harmless = harmless || guard_contains(c, std::string("> ").append(target)) ||
                 guard_contains(c, std::string(">").append(target));
    }
    if (!harmless) {
      return guard_refusal("cannot write to device files \u2014 this could damage hardware or corrupt data");
    }
  }
  return std::nullopt;
}

// The path as a double-quoted literal with backslash escapes, as the refusal quotes it.
std::string guard_quote(std::string_view path) {
  std::string out = "\"";
  for (const char ch : path) {
    switch (ch) {
      case '\\':
        out += "\\\\";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7f) {
          char buffer[16];
          std::snprintf(buffer, sizeof buffer, "\\u{%x}", static_cast<unsigned>(static_cast<unsigned char>(ch)));
          out += buffer;
        } else {
          out += ch;
        }
    }
  }
  out += '"';
  return out;
}

std::string guard_backslashes(std::string text) {
  for (char& ch : text) {
    if (ch == '/') {
      ch = '\\';
    }
  }
  return text;
}

bool guard_has_drive(std::string_view path) {
  return path.size() >= 2 && path[1] == ':' &&
         ((path[0] >= 'a' && path[0] <= 'z') || (path[0] >= 'A' && path[0] <= 'Z'));
}

std::optional<std::string> guard_protected_write(std::string_view action, std::string_view path) {
  std::error_code error;
  const std::filesystem::path cwd = std::filesystem::current_path(error);
  // When the current directory cannot be read, an empty one stands in and a relative path hangs
  // from "\".
  const auto absolute = full_path(path, error ? std::string_view{} : std::string_view(cwd.native()));
  if (!absolute) {
    return std::nullopt;
  }
  // The folded path is compared as text first, so a protected target need not exist to be refused.
  // Only a path that passes is resolved through its links.
  auto area = check_protected_path(*absolute);
  if (!area) {
    // A link may lead into a protected area; the target decides.
    const std::filesystem::path resolved = std::filesystem::canonical(std::filesystem::path(std::string(path)), error);
    if (error) {
      return std::nullopt;
    }
    const std::string resolved_text = guard_backslashes(resolved.string());
    // Resolving changed nothing, so a second lookup would give the same answer.
    if (resolved_text == *absolute) {
      return std::nullopt;
    }
    area = check_protected_path(resolved_text);
    if (!area) {
      return std::nullopt;
    }
  }
  // The refusal quotes the path as the caller wrote it, not its folded or resolved form.
  std::string text = "BLOCKED: cannot ";
  text.append(action).append(" ").append(guard_quote(path)).append(" \u2014 ").append(*area).append(kHardLimit);
  text.append(". If you need to modify system files, do it manually in a terminal");
  return text;
}

// Each line of text bound for a session's input, judged as a command.
std::optional<std::string> guard_session_input(std::string_view data) {
  // The first refused line refuses the whole text: for "ls\nsudo reboot\n" the line "ls" passes
  // and "sudo reboot" ends the loop with its refusal.
  while (!data.empty()) {
    const std::size_t end = data.find('\n');
    // Without a newline end is npos, and substr then takes all that remains as the last line.
    const std::string_view line = data.substr(0, end);
    if (!line.empty()) {
      if (auto refused = guard_command(line)) return refused;
    }
    if (end == std::string_view::npos) break;
    data.remove_prefix(end + 1);
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> full_path(std::string_view path, std::string_view current_dir) {
  if (path.find('\0') != std::string_view::npos) {
    return std::nullopt;
  }
  // The path is split into a root and a rest, and only the rest is folded. From "C:\work",
  // "src/../a.txt" gives the root "C:\" and the rest "\work\src\..\a.txt", which folds to
  // "C:\work\a.txt".
  std::string p = guard_backslashes(std::string(path));
  const std::string cwd = guard_backslashes(std::string(current_dir));
  std::string root;  // "c:\" or "\" (no drive) that the folded segments hang from
  std::string rest;
  if (guard_has_drive(p)) {
    root = p.substr(0, 2) + "\\";
    rest = p.substr(2);  // drive-relative paths hang from the drive's root here: no per-drive directories
  } else if (p.starts_with("\\")) {
    // A path that starts with a separator but names no drive takes the drive of the current
    // directory: "\temp" from "D:\work" becomes "D:\temp".
    root = guard_has_drive(cwd) ? cwd.substr(0, 2) + "\\" : "\\";
    rest = p;
  } else {
    root = guard_has_drive(cwd) ? cwd.substr(0, 2) + "\\" : "\\";
    rest = (guard_has_drive(cwd) ? cwd.substr(2) : cwd) + "\\" + p;
  }
  // These views point into rest, which must stay unchanged until out is built.
  std::vector<std::string_view> segments;
  std::string_view view = rest;
  while (!view.empty()) {
    const std::size_t cut = view.find('\\');
    const std::string_view segment = view.substr(0, cut);
    view = cut == std::string_view::npos ? std::string_view{} : view.substr(cut + 1);
    if (segment.empty() || segment == ".") {
      continue;
    }
    if (segment == "..") {
      // A ".." with nothing left to remove is dropped, so a path cannot climb above its root:
      // "c:\..\windows" folds to "c:\windows".
      if (!segments.empty()) {
        segments.pop_back();
      }
      continue;
    }
    segments.push_back(segment);
  }
  std::string out = root;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    // The root already ends in a backslash, so the first segment gets none.
    if (i > 0) {
      out += '\\';
    }
    out.append(segments[i]);
  }
  // A trailing separator is kept. With no segments the root supplies its own, and adding one would
  // double it.
  if (!segments.empty() && !rest.empty() && rest.back() == '\\') {
    out += '\\';
  }
  return out;
}

std::optional<std::string> check_protected_path(std::string_view path) {
  const std::string lower = common::text::to_lower(path);
  for (const ProtectedArea& area : kProtectedAreas) {
    // The match must end at a whole component: "c:\windows" and "c:\windows\system32" match, while
    // "c:\windows.old" does not, since '.' follows the prefix.
    if (lower == area.prefix ||
        (lower.starts_with(area.prefix) && lower.size() > area.prefix.size() && lower[area.prefix.size()] == '\\')) {
      return std::string(area.description);
    }
  }
  return std::nullopt;
}

std::optional<std::string> check(std::string_view tool_name, const nlohmann::json& input) {
  if (!input.is_object()) {
    return std::nullopt;
  }
  const std::string_view action = guard_field(input, "action");
  bool command_rules = false;
  bool path_rule = false;
  if (tool_name == "shell") {
    const std::string_view resource = guard_field(input, "resource");
    command_rules = resource.empty() || resource == "bash";
  } else if (tool_name == "file" || tool_name == "system") {
    path_rule = true;
  } else if (tool_name == "os") {
    // For "os" the resource comes from input_resource instead of being read directly from the
    // member, as it is for "shell".
    const std::string resource = input_resource("os", input);
    command_rules = resource == "shell";
    path_rule = resource == "file";
  }
  if (command_rules && action == "exec") {
    const std::string_view command = guard_field(input, "command");
    return command.empty() ? std::nullopt : guard_command(command);
  }
  // Text written to a background session is read by its shell like a command line, one line at a time.
  if (command_rules && tool_name == "os" && action == "write") {
    const std::string_view data = input.contains("data") ? guard_field(input, "data") : guard_field(input, "text");
    return guard_session_input(data);
  }
  // The action is also the verb of the refusal, as in "cannot edit ...", so an action added here
  // must read well there.
  if (path_rule && (action == "write" || action == "edit")) {
    const std::string_view path = guard_field(input, "path");
    return path.empty() ? std::nullopt : guard_protected_write(action, path);
  }
  return std::nullopt;
}

}  // namespace vexo::tools::safeguard
