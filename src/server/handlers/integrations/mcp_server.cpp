/*
 * Serves MCP over JSON-RPC to callers that present the agent's bearer token. handle_mcp checks the
 * token before the body is parsed, handle_request picks the method, and the rpc_ helpers build the
 * answer text. Tool calls go either to the service's own "vexo" tool or to the shared tool
 * registry. Once authorized, the HTTP status is 200 even for failures, which are told in the body.
 * The one state kept here is the count of running sends, shared by all threads.
 */
#include "server/handlers/integrations/mcp_server.hpp"

#include <atomic>
#include <nlohmann/json.hpp>

#include "auth/local_token.hpp"
#include "common/json_record.hpp"
#include "common/log.hpp"

namespace vexo::server::handlers::mcp_server {

namespace {

using common::json_record::Value;
using nlohmann::json;

struct RpcRequest {
  std::optional<json> id;  // none when absent or null
  std::string method;
  json params;  // null when absent
};

// A strictly read value as a generic JSON value (a repeated key inside counts with its last value).
json rpc_to_json(const Value& value) {
  switch (value.kind) {
    case Value::Kind::Null:
      return nullptr;
    case Value::Kind::Boolean:
      return value.boolean;
    case Value::Kind::Integer:
      if (!value.negative) return value.magnitude;
      // Negating the magnitude directly could overflow for the smallest 64-bit value, so 1 is
      // taken off first and again after: 5 gives -4 and then -5, and 9223372036854775808 gives
      // exactly the minimum.
      return -static_cast<std::int64_t>(value.magnitude - 1) - 1;
    case Value::Kind::Float:
      return json::parse(value.text, nullptr, false);
    case Value::Kind::String:
      return value.text;
    case Value::Kind::Array: {
      json items = json::array();
      for (const auto& item : value.items) items.push_back(rpc_to_json(item));
      return items;
    }
    case Value::Kind::Object: {
      json object = json::object();
      for (std::size_t i = 0; i < value.keys.size(); ++i) object[value.keys[i].text] = rpc_to_json(value.items[i]);
      return object;
    }
  }
  return nullptr;
}

// Reads the four known members and ignores others, but refuses one of the four given twice.
// jsonrpc must be a string, though its value is not compared. Errors carry a position in the body.
std::expected<RpcRequest, std::string> rpc_parse(std::string_view body) {
  namespace record = common::json_record;
  auto value = record::parse(body);
  if (!value) return std::unexpected(value.error());
  if (value->kind != Value::Kind::Object) return std::unexpected(record::invalid_type(*value, "struct JsonRpcRequest"));
  RpcRequest request;
  // Kept apart from the values, so an empty method is not taken for a missing one and a null id
  // still counts as given.
  bool seen[4] = {false, false, false, false};
  constexpr std::string_view kMembers[] = {"jsonrpc", "id", "method", "params"};
  for (std::size_t i = 0; i < value->keys.size(); ++i) {
    const auto& key = value->keys[i];
    const auto& item = value->items[i];
    const auto slot = std::find(std::begin(kMembers), std::end(kMembers), key.text) - std::begin(kMembers);
    if (slot == 4) continue;
    if (seen[slot]) return std::unexpected(record::with_position("duplicate field `" + key.text + "`", key.at));
    seen[slot] = true;
    if (slot == 0 || slot == 2) {
      if (item.kind != Value::Kind::String) return std::unexpected(record::invalid_type(item, "a string"));
      if (slot == 2) request.method = item.text;
    } else if (slot == 1) {
      if (item.kind != Value::Kind::Null) request.id = rpc_to_json(item);
    } else {
      request.params = rpc_to_json(item);
    }
  }
  if (!seen[0]) return std::unexpected(record::with_position("missing field `jsonrpc`", value->end));
  if (!seen[2]) return std::unexpected(record::with_position("missing field `method`", value->end));
  return request;
}

// The value must already be JSON text, as it is inserted unchanged. With id 7 and an empty object
// as result the answer is {"jsonrpc":"2.0","id":7,"result":{}}; without an id the member is left
// out.
std::string rpc_envelope(const std::optional<json>& id, std::string_view member, const std::string& value) {
  std::string out = R"({"jsonrpc":"2.0")";
  if (id) out += ",\"id\":" + id->dump(-1, ' ', false, json::error_handler_t::replace);
  out += ",\"";
  out += member;
  out += "\":" + value + "}";
  return out;
}

// Tool output may hold invalid UTF-8, on which dump throws by default; the replace handler
// substitutes those bytes instead.
std::string rpc_result(const std::optional<json>& id, const json& result) {
  return rpc_envelope(id, "result", result.dump(-1, ' ', false, json::error_handler_t::replace));
}

std::string rpc_error(const std::optional<json>& id, int code, const std::string& message) {
  const std::string error = "{\"code\":" + std::to_string(code) +
                            ",\"message\":" + json(message).dump(-1, ' ', false, json::error_handler_t::replace) + "}";
  return rpc_envelope(id, "error", error);
}

// Failed tools are reported this way too, as a result with isError set; JSON-RPC errors are for
// requests that never reached a tool.
json rpc_tool_result(std::string text, bool is_error) {
  return json{{"content", json::array({json{{"text", std::move(text)}, {"type", "text"}}})}, {"isError", is_error}};
}

// Sends in flight; a send beyond the limit is refused instead of taking another server thread.
std::atomic<int> g_running_sends{0};

// Takes one of the limited places for a send and gives it back on destruction. Callers must check
// held(), since construction does not wait or fail when none is free. Copying is deleted, as a
// copy would give the same place back twice.
class SendSlot {
 public:
  SendSlot() {
    int current = g_running_sends.load();
    while (current < kMaxConcurrentSends) {
      // Check and increment must be one step, or two threads could both take the last place. On
      // failure current is reloaded, so the loop tests the limit again with the fresh count.
      if (g_running_sends.compare_exchange_weak(current, current + 1)) {
        held_ = true;
        return;
      }
    }
  }
  ~SendSlot() {
    if (held_) g_running_sends.fetch_sub(1);
  }
  SendSlot(const SendSlot&) = delete;
  SendSlot& operator=(const SendSlot&) = delete;
  bool held() const { return held_; }

 private:
  bool held_ = false;
};

// The object check comes first because value() throws on other types. A missing member reads as
// null and so matches neither text.
bool rpc_is_send(const json& arguments) {
  return arguments.is_object() && arguments.value("action", json()) == "send" &&
         arguments.value("resource", json()) == "chat";
}

std::string rpc_tools_call(const AppState& state, const RpcRequest& request) {
  std::string name;
  json arguments = json::object();
  if (request.params.is_object()) {
    const auto found = request.params.find("name");
    if (found != request.params.end() && found->is_string()) name = found->get<std::string>();
    if (request.params.contains("arguments")) arguments = request.params["arguments"];
  }
  if (name == "vexo") {
    VLOG_INFO(kLogTarget, "MCP service tool call", {{"tool", "vexo"}});
    // Declared outside the if so that the place is held until the function returns, after
    // call_agent_tool; inside, it would be given back before the send runs.
    std::optional<SendSlot> slot;
    if (rpc_is_send(arguments)) {
      slot.emplace();
      if (!slot->held()) return rpc_error(request.id, -32000, "too many concurrent sends");
    }
    auto result = call_agent_tool(state, arguments);
    return rpc_result(request.id, rpc_tool_result(std::move(result.text), result.is_error));
  }
  if (name.empty()) return rpc_error(request.id, -32602, "Missing tool name");
  tools::ToolContext context;
  // Without a current run the tool gets a default context.
  if (state.current_run) context = state.current_run->tool_context();
  VLOG_INFO(kLogTarget, "MCP tool call", {{"tool", name}});
  if (!state.tools) return rpc_result(request.id, rpc_tool_result("Unknown tool: " + name, true));
  auto result = state.tools->execute(context, name, std::move(arguments));
  return rpc_result(request.id, rpc_tool_result(std::move(result.content), result.is_error));
}

std::string rpc_tools_list(const AppState& state, const RpcRequest& request) {
  json list = json::array();
  if (state.tools) {
    for (auto& definition : state.tools->definitions()) {
      list.push_back(json{{"description", std::move(definition.description)},
                          {"inputSchema", std::move(definition.input_schema)},
                          {"name", std::move(definition.name)}});
    }
  }
  // Added after the registry's tools because "vexo" is handled in rpc_tools_call itself, so it is
  // listed even when there is no registry.
  list.push_back(agent_tool_definition());
  return rpc_result(request.id, json{{"tools", std::move(list)}});
}

}  // namespace

// A body that does not parse has no usable id, so its error is sent without one. Each later answer
// repeats the request's id.
std::string handle_request(const AppState& state, std::string_view body) {
  auto request = rpc_parse(body);
  if (!request) return rpc_error(std::nullopt, -32700, "Parse error: " + request.error());
  VLOG_INFO(kLogTarget, "MCP request", {{"method", request->method}});
  const std::string& method = request->method;
  if (method == "initialize") {
    return rpc_result(request->id, json{{"capabilities", {{"tools", json::object()}}},
                                        {"protocolVersion", "2025-03-26"},
                                        {"serverInfo", {{"name", "vexo-agent"}, {"version", "1.0.0"}}}});
  }
  if (method == "notifications/initialized") return rpc_result(request->id, json::object());
  if (method == "tools/list") return rpc_tools_list(state, *request);
  if (method == "tools/call") return rpc_tools_call(state, *request);
  VLOG_WARN(kLogTarget, "unknown MCP method", {{"method", method}});
  return rpc_error(request->id, -32601, "Method not found: " + method);
}

middleware::Answer handle_mcp(const AppState& state, std::optional<std::string_view> authorization,
                              std::string_view body) {
  const auto presented = authorization ? auth::local_token::bearer_token(*authorization) : std::nullopt;
  // With no token configured, every request is refused. The order of the checks also guards the
  // two dereferences in the last one.
  if (!state.agent_mcp_token || !presented || !auth::local_token::matches(*state.agent_mcp_token, *presented)) {
    return middleware::Answer{401, "application/json", {{"WWW-Authenticate", "Bearer"}}, R"({"error":"unauthorized"})"};
  }
  return middleware::Answer{200, "application/json", {}, handle_request(state, body)};
}

void add_routes(ApiHandlers& table) {
  table["handlers::mcp_server::handle_mcp"] = [](const ApiCall& call) {
    // A call without a header lookup counts as having no authorization and gets the 401.
    return handle_mcp(call.state, call.header ? call.header("authorization") : std::nullopt, call.body);
  };
}

}  // namespace vexo::server::handlers::mcp_server
