#pragma once
// The JSON messages on /ws/extension: the server's execute_tool request and the reading of what the
// extension (through its relay) sends back.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "browser/extension_bridge.hpp"

namespace vexo::browser {

// {"args":…,"id":…,"tool":…,"type":"execute_tool"}, compact.
std::string execute_tool_message(const ToolRequest& request);

// The browser a socket's first message names: its "browser" member when the text is a JSON object of type
// "hello" ("unknown" when that member is not a string); nothing for anything else.
std::optional<std::string> hello_browser(std::string_view text);

struct ToolResponse {
  std::int64_t id = 0;
  ToolOutcome outcome;
};

// One later message: a tool_response to deliver, or only its type to log.
struct ExtensionMessage {
  enum class Kind { Unparsable, ToolResponse, Handshake, Unknown };
  Kind kind = Kind::Unparsable;
  std::string type;                      // empty when absent or not a string
  std::optional<ToolResponse> response;  // ToolResponse: set when its "id" is a signed 64-bit integer
};
ExtensionMessage read_extension_message(std::string_view text);

}  // namespace vexo::browser
