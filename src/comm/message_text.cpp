/*
 * Parses the body without exceptions and falls back to the raw bytes.
 */
#include "comm/message_text.hpp"

#include <nlohmann/json.hpp>

namespace vexo::comm {

std::string message_text(std::string_view body) {
  const auto parsed = nlohmann::json::parse(body, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return std::string(body);
  // A member of another type is passed over: {"text":1,"content":"hi"} gives "hi".
  for (const char* key : {"text", "content"}) {
    const auto member = parsed.find(key);
    if (member != parsed.end() && member->is_string()) return member->get<std::string>();
  }
  return std::string(body);
}

}  // namespace vexo::comm
