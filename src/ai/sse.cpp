#include "ai/sse.hpp"

#include "common/text.hpp"

namespace vexo::ai::sse {

std::optional<SseLine> parse_line(std::string_view line) {
  const auto trimmed = common::text::trim(line);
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
