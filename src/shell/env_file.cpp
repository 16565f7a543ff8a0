/*
 * Finds the nearest .env file, parses it into ordered key and value pairs, and sets the ones the
 * environment lacks. load_env_file drives the steps; the envfile_ helpers handle one key
 * character, one trim or one value at a time. A line that does not parse ends the parsing, but the
 * assignments before it are still applied.
 */
#include "shell/env_file.hpp"

#include <sstream>

#include "common/fs.hpp"
#include "platform/env.hpp"

namespace vexo::shell {

namespace {

bool envfile_key_char(char c, bool first) {
  const bool alpha = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
  // Digits and dots are allowed after the first character only: "A.1" is a key, "1A" is not.
  return first ? alpha : alpha || (c >= '0' && c <= '9') || c == '.';
}

std::string_view envfile_trim(std::string_view text) {
  // "\r" is included because getline leaves it at the end of each line of a file with CRLF
  // endings.
  const auto begin = text.find_first_not_of(" \t\r");
  if (begin == std::string_view::npos) return {};
  const auto end = text.find_last_not_of(" \t\r");
  return text.substr(begin, end - begin + 1);
}

// The value after "=", or nothing when it does not parse (an unterminated quote, text after a quote).
std::optional<std::string> envfile_value(std::string_view raw) {
  raw = envfile_trim(raw);
  if (raw.empty()) return std::string();
  const char quote = raw.front();
  if (quote != '\'' && quote != '"') {
    // The space is part of the marker: "a#b" stays whole, while "a b # note" gives "a b".
    if (const auto comment = raw.find(" #"); comment != std::string_view::npos) raw = raw.substr(0, comment);
    return std::string(envfile_trim(raw));
  }
  std::string value;
  for (std::size_t i = 1; i < raw.size(); ++i) {
    const char c = raw[i];
    if (c == quote) {
      const auto rest = envfile_trim(raw.substr(i + 1));
      // After the closing quote only blanks or a comment may follow, so "'a' # x" gives "a" and
      // "'a'b" is rejected.
      if (!rest.empty() && rest.front() != '#') return std::nullopt;
      return value;
    }
    if (quote == '"' && c == '\\' && i + 1 < raw.size()) {
      // Stepping over the escaped character here keeps an escaped quote from closing the value.
      // Escapes other than n and t give the character itself.
      const char next = raw[++i];
      value += next == 'n' ? '\n' : next == 't' ? '\t' : next;
      continue;
    }
    value += c;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::filesystem::path> find_env_file(const std::filesystem::path& start) {
  std::error_code error;
  auto dir = std::filesystem::absolute(start, error);
  if (error) return std::nullopt;
  while (true) {
    const auto candidate = dir / ".env";
    // A directory named .env, or a candidate that cannot be examined, counts as absent and the
    // search moves up.
    if (std::filesystem::is_regular_file(candidate, error)) return candidate;
    // The root is its own parent, which ends the climb.
    if (!dir.has_parent_path() || dir.parent_path() == dir) return std::nullopt;
    dir = dir.parent_path();
  }
}

std::vector<std::pair<std::string, std::string>> parse_env_text(std::string_view text) {
  std::vector<std::pair<std::string, std::string>> assignments;
  std::istringstream lines{std::string(text)};
  std::string line;
  while (std::getline(lines, line)) {
    std::string_view rest = envfile_trim(line);
    if (rest.empty() || rest.front() == '#') continue;
    if (rest.starts_with("export ")) rest = envfile_trim(rest.substr(7));
    const auto equals = rest.find('=');
    if (equals == std::string_view::npos) break;
    const auto key = envfile_trim(rest.substr(0, equals));
    bool valid = !key.empty();
    for (std::size_t i = 0; valid && i < key.size(); ++i) valid = envfile_key_char(key[i], i == 0);
    if (!valid) break;
    auto value = envfile_value(rest.substr(equals + 1));
    if (!value) break;
    assignments.emplace_back(std::string(key), std::move(*value));
  }
  return assignments;
}

std::size_t load_env_file(const std::filesystem::path& start) {
  const auto file = find_env_file(start);
  if (!file) return 0;
  const auto content = common::fs::read_file(*file);
  if (!content) return 0;
  std::size_t applied = 0;
  for (const auto& [key, value] : parse_env_text(*content)) {
    // Checked for each pair in turn, so a key given twice in the file keeps its first value.
    if (platform::env::raw(key)) continue;
    platform::env::set(key, value);
    ++applied;
  }
  return applied;
}

}  // namespace vexo::shell
