/*
 * Imitates an MCP server on top of the scriptable HTTP server, whose handler passes each request
 * to respond(). That checks path, bearer token, JSON and session in turn and then dispatches on
 * the JSON-RPC method. An initialize call issues a session id that later requests must send back.
 * Connections run on separate threads, so mutex_ guards the method log, the sessions and their
 * counter.
 */
#include "support/fake_mcp_server.hpp"

namespace vexo::test {

ScriptedResponse scripted_response(int status, std::vector<std::pair<std::string, std::string>> headers,
                                   std::string body) {
  ScriptedResponse response;
  response.status = status;
  response.headers = std::move(headers);
  // An empty body adds no step, so only the head is sent.
  if (!body.empty()) response.body.push_back({std::move(body), {}});
  return response;
}

// The handler keeps a pointer to this object, which must therefore stay at its address while the
// server runs.
FakeMcpServer::FakeMcpServer(Options options)
    : options_(std::move(options)), http_([this](const RecordedRequest& request) { return respond(request); }) {}

// Later requests with an old id get 404. The counter is not reset, so a new session does not reuse
// a forgotten id.
void FakeMcpServer::forget_sessions() {
  std::lock_guard lock(mutex_);
  sessions_.clear();
}

std::vector<std::string> FakeMcpServer::methods() const {
  std::lock_guard lock(mutex_);
  return methods_;
}

ScriptedResponse FakeMcpServer::answer(const nlohmann::json& id, nlohmann::json result) const {
  const nlohmann::json message{{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}};
  if (options_.event_stream) {
    // dump() without indentation yields a single line, so the message fits in one data field; the
    // blank line ends the event.
    return scripted_response(200, {{"Content-Type", "text/event-stream"}},
                             "event: message\ndata: " + message.dump() + "\n\n");
  }
  return ScriptedResponse::text(200, message.dump(), "application/json");
}

ScriptedResponse FakeMcpServer::respond(const RecordedRequest& request) {
  // Comes before the token check, so these paths need no authorization. Without the hook, any path
  // is treated as the MCP endpoint.
  if (request.target != "/mcp" && options_.other_paths) return options_.other_paths(request);
  if (options_.bearer && request.header("Authorization") != "Bearer " + *options_.bearer) {
    return scripted_response(401, {{"WWW-Authenticate", "Bearer"}}, "unauthorized");
  }
  nlohmann::json message;
  try {
    message = nlohmann::json::parse(request.body);
  } catch (const nlohmann::json::exception&) {
    return ScriptedResponse::text(400, "bad json");
  }
  const std::string method = message.value("method", "");
  std::string session_id;
  {
    std::lock_guard lock(mutex_);
    // Logged before the session check, so methods() also shows calls that were refused.
    methods_.push_back(method);
    if (method == "initialize") {
      session_id = "session-" + std::to_string(next_session_++);
      sessions_.insert(session_id);
    } else if (!sessions_.contains(request.header("Mcp-Session-Id"))) {
      // A missing session header gives 400, an unknown or forgotten id 404.
      return ScriptedResponse::text(request.header("Mcp-Session-Id").empty() ? 400 : 404, "unknown session");
    }
  }
  const nlohmann::json id = message.value("id", nlohmann::json());
  if (method == "initialize") {
    auto response = answer(id, {{"protocolVersion", "2025-03-26"},
                                {"capabilities", {{"tools", nlohmann::json::object()}}},
                                {"serverInfo", {{"name", "fake"}, {"version", "1"}}}});
    response.headers.emplace_back("Mcp-Session-Id", session_id);
    return response;
  }
  // A notification expects no result, so it gets a bare 202.
  if (method == "notifications/initialized") return scripted_response(202, {}, "");
  if (method == "tools/list") return answer(id, {{"tools", options_.tools}});
  if (method == "tools/call") {
    const auto& params = message["params"];
    const std::string name = params.value("name", "");
    const nlohmann::json arguments = params.value("arguments", nlohmann::json());
    // Runs after mutex_ is released, so the callback may call methods() or forget_sessions().
    if (options_.on_call) return answer(id, options_.on_call(name, arguments));
    return answer(id, {{"content", {{{"type", "text"}, {"text", name}}}}});
  }
  // Unknown methods get the JSON-RPC code for "method not found" inside an HTTP 200, as plain JSON
  // even in event stream mode.
  const nlohmann::json error{
      {"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", -32601}, {"message", "no such method"}}}};
  return ScriptedResponse::text(200, error.dump(), "application/json");
}

}  // namespace vexo::test
