#pragma once
// The local MCP endpoint POST /agent/mcp: JSON-RPC 2.0, one request per POST, answered with HTTP 200 and a
// JSON body. It offers every tool of the registry plus its own tool "vexo" (chats with the agent, sessions,
// events). Only callers that present the local token (<data dir>/.agent-mcp-token) as a bearer are served.
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "server/app_state.hpp"
#include "server/http/api_handler.hpp"
#include "server/http/middleware/answer.hpp"

namespace vexo::server::handlers::mcp_server {

inline constexpr std::string_view kLogTarget = "vexo_server::handlers::mcp_server";
// At most this many "send" calls run at once: each holds a server thread for up to 600 s.
inline constexpr int kMaxConcurrentSends = 8;

// The text and error flag every action of the "vexo" tool answers.
struct AgentToolResult {
  std::string text;
  bool is_error = false;
  bool operator==(const AgentToolResult&) const = default;
};

// The whole endpoint: 401 (with WWW-Authenticate: Bearer) unless the Authorization header carries the local
// token, before anything is parsed; else 200 with the JSON-RPC answer.
middleware::Answer handle_mcp(const AppState& state, std::optional<std::string_view> authorization,
                              std::string_view body);
// The JSON-RPC answer to one request body, serialised.
std::string handle_request(const AppState& state, std::string_view body);

// The "vexo" tool's definition as tools/list shows it (name, description, inputSchema).
const nlohmann::json& agent_tool_definition();
// The body of the "vexo" tool: dispatches on resource and action.
AgentToolResult call_agent_tool(const AppState& state, const nlohmann::json& arguments);
// The actions.
AgentToolResult send_chat(const AppState& state, const nlohmann::json& arguments);
AgentToolResult chat_history(const AppState& state, std::string_view session_id);
AgentToolResult reset_chat(const AppState& state, std::string_view session_id);
AgentToolResult list_agent_sessions(const AppState& state);
AgentToolResult emit_event(const AppState& state, const nlohmann::json& arguments);

// Registers handle_mcp under the outer route's handler name.
void add_routes(ApiHandlers& table);

}  // namespace vexo::server::handlers::mcp_server
