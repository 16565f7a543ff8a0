#pragma once
// Classifies one line of a server-sent-events body for the streaming providers. The texts are views into the
// line, so a classified line lives no longer than the line it came from.
#include <optional>
#include <string_view>
#include <variant>

namespace vexo::ai::sse {

struct Data {
  std::string_view payload;
  bool operator==(const Data&) const = default;
};
struct Done {
  bool operator==(const Done&) const = default;
};
struct Event {
  std::string_view name;
  bool operator==(const Event&) const = default;
};
using SseLine = std::variant<Data, Done, Event>;

// "data: <payload>" (payload "[DONE]" is Done), "event: <name>"; anything else (comments, id:, retry:, "data:"
// without its space, empty lines) is nothing. The line is trimmed of Unicode white space first.
std::optional<SseLine> parse_line(std::string_view line);

}  // namespace vexo::ai::sse
