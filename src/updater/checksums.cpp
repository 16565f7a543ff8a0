/*
 * Looks up an asset's digest in a checksum list and compares two digests. The lookup returns the
 * digest as written, so differences in letter case are left to the comparison.
 */
#include "updater/checksums.hpp"

#include <vector>

#include "common/text.hpp"

namespace vexo::updater {

namespace {

// The fields of a line, split at runs of Unicode white space (invalid bytes count as field content).
std::vector<std::string_view> line_fields(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t pos = 0;
  // npos while between fields, otherwise the offset where the open field began. For "ab  c",
  // offset 2 closes "ab", offset 4 opens "c", and the line after the loop closes it.
  std::size_t start = std::string_view::npos;
  while (pos < line.size()) {
    // Decoding moves pos past the character, so its start is kept to end a field before a space of
    // several bytes.
    const std::size_t at = pos;
    const auto code_point = common::text::next_code_point(line, pos);
    const bool space = code_point && common::text::is_whitespace(*code_point);
    if (space && start != std::string_view::npos) {
      fields.push_back(line.substr(start, at - start));
      start = std::string_view::npos;
    } else if (!space && start == std::string_view::npos) {
      start = at;
    }
  }
  if (start != std::string_view::npos) fields.push_back(line.substr(start));
  return fields;
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::optional<std::string> find_listed_digest(std::string_view checksums, std::string_view asset) {
  while (!checksums.empty()) {
    const auto end = checksums.find('\n');
    std::string_view line = checksums.substr(0, end);
    // A last line without a line feed takes all the rest; npos + 1 would wrap to 0 and the loop
    // would never end.
    checksums.remove_prefix(end == std::string_view::npos ? checksums.size() : end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    const auto fields = line_fields(line);
    if (fields.size() >= 2 && fields[1] == asset) return std::string(fields[0]);
  }
  return std::nullopt;
}

bool digest_matches(std::string_view listed, std::string_view computed) {
  if (listed.size() != computed.size()) return false;
  for (std::size_t i = 0; i < listed.size(); ++i) {
    if (ascii_lower(listed[i]) != ascii_lower(computed[i])) return false;
  }
  return true;
}

}  // namespace vexo::updater
