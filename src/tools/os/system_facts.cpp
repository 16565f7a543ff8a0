/*
 * Extracts single facts from system text files and program output, and formats a machine summary
 * from them. The field readers share facts_lines, which feeds them lines until one matches, so the
 * first match wins and no match gives nullopt. linux_summary combines these readers with its own
 * number parsing. All text is passed in by the caller; nothing here opens a file or runs a
 * program.
 */
#include "tools/os/system_facts.hpp"

#include <charconv>
#include <cstdio>

#include "common/text.hpp"

namespace vexo::tools::os {
namespace {

// The visitor returns true to stop. A final newline does not produce an extra empty line, and a
// missing one does not lose the last line.
template <typename Visit>
void facts_lines(std::string_view text, Visit visit) {
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (visit(line)) return;
  }
}

// Removes one level of shell-style quoting: surrounding quotes, and backslashes before a character.
std::string facts_unquote(std::string_view value) {
  // The length test stops a lone quote from serving as both the opening and the closing one.
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
    value = value.substr(1, value.size() - 2);
  }
  std::string out;
  for (std::size_t i = 0; i < value.size(); ++i) {
    // Skips the backslash and copies the next character untested, so a doubled backslash yields
    // one and "\:" yields ":". A backslash at the very end has nothing to escape and is kept.
    if (value[i] == '\\' && i + 1 < value.size()) ++i;
    out.push_back(value[i]);
  }
  return out;
}

}  // namespace

std::optional<std::string> os_release_pretty_name(std::string_view text) {
  std::optional<std::string> name;
  facts_lines(text, [&](std::string_view line) {
    if (!line.starts_with("PRETTY_NAME=")) return false;
    // 12 is the length of "PRETTY_NAME=".
    name = facts_unquote(line.substr(12));
    return true;
  });
  return name;
}

std::optional<std::string> colon_field(std::string_view text, std::string_view key) {
  std::optional<std::string> value;
  facts_lines(text, [&](std::string_view line) {
    if (!line.starts_with(key)) return false;
    const std::string_view rest = line.substr(key.size());
    const std::size_t colon = rest.find_first_not_of(" \t");
    // Only blanks may stand between key and colon, so a longer name does not match its own prefix:
    // the key "model" skips "model name : X" because "n" comes before the colon. A matching line
    // with nothing after the colon gives an empty string, not nullopt.
    if (colon == std::string_view::npos || rest[colon] != ':') return false;
    value = std::string(common::text::trim(rest.substr(colon + 1)));
    return true;
  });
  return value;
}

std::optional<std::string> nmcli_wifi_device(std::string_view text) {
  std::optional<std::string> device;
  facts_lines(text, [&](std::string_view line) {
    // A length of 5 is "wifi:" with no device name; such a line is passed over and the search goes
    // on.
    if (!line.starts_with("wifi:") || line.size() == 5) return false;
    device = facts_unquote(line.substr(5));
    return true;
  });
  return device;
}

std::string linux_summary(std::string_view hostname, std::string_view os_release, std::string_view kernel,
                          std::string_view cpuinfo, std::string_view meminfo, std::string_view uptime) {
  std::string memory;
  if (const auto total = colon_field(meminfo, "MemTotal")) {
    double kb = 0;
    // Drops the unit: "16777216 kB" leaves "16777216", which the division by 1048576 below turns
    // into "16.0".
    const std::string digits = total->substr(0, total->find(' '));
    if (std::from_chars(digits.data(), digits.data() + digits.size(), kb).ec == std::errc()) {
      char text[32];
      std::snprintf(text, sizeof text, "%.1f", kb / 1048576.0);
      memory = text;
    }
  }
  double seconds = 0;
  // The uptime text may hold further numbers after a space; just the first is parsed. If parsing
  // fails, seconds stays 0 and the summary shows "0d 0h 0m".
  const std::string_view first = uptime.substr(0, uptime.find(' '));
  (void)std::from_chars(first.data(), first.data() + first.size(), seconds);
  // The bounds are checked before the cast because converting a double that does not fit the
  // integer type is undefined. A NaN fails the comparison and also gives 0.
  const auto total_minutes = static_cast<long long>(seconds > 0 && seconds < 1e15 ? seconds / 60 : 0);
  std::string out;
  out += "Hostname: " + std::string(common::text::trim(hostname)) + "\n";
  out += "Linux: " + os_release_pretty_name(os_release).value_or("Linux") + " " +
         std::string(common::text::trim(kernel)) + "\n";
  out += "CPU: " + colon_field(cpuinfo, "model name").value_or("") + "\n";
  out += "Memory: " + memory + " GB\n";
  // For 93784.12 seconds there are 1563 whole minutes: 1563 / 1440 is 1 day, 1563 / 60 % 24 is 2
  // hours and 1563 % 60 is 3 minutes, so "1d 2h 3m".
  out += "Uptime: " + std::to_string(total_minutes / 1440) + "d " + std::to_string(total_minutes / 60 % 24) + "h " +
         std::to_string(total_minutes % 60) + "m";
  return out;
}

}  // namespace vexo::tools::os
