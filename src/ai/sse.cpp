#include "ai/sse.hpp"

#include "common/text.hpp"

namespace vexo::ai::sse {

namespace {

bool sse_ascii_byte(char c) { return static_cast<unsigned char>(c) < 0x80; }
bool sse_ascii_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Trims Unicode white space as common::text::trim does; the ends of a line are nearly always ASCII, and
// those are decided here without a look-up per character.
std::string_view sse_trim(std::string_view line) {
  while (!line.empty() && sse_ascii_space(line.front())) line.remove_prefix(1);
  while (!line.empty() && sse_ascii_space(line.back())) line.remove_suffix(1);
  if (line.empty() || (sse_ascii_byte(line.front()) && sse_ascii_byte(line.back()))) return line;
  return common::text::trim(line);
}

}  // namespace

std::optional<SseLine> parse_line(std::string_view line) {
  const auto trimmed = sse_trim(line);
  if (trimmed.size() < 6) return std::nullopt;
  if (trimmed.starts_with("data: ")) {
    const auto payload = trimmed.substr(6);
    if (payload == "[DONE]") return Done{};
    return Data{payload};
  }
  if (trimmed.starts_with("event: ")) return Event{trimmed.substr(7)};
  return std::nullopt;
}

}  // namespace vexo::ai::sse
