#pragma once
// A remote MCP server for tests, on FakeHttpServer: it speaks the streamable-HTTP lifecycle (initialize
// hands out an Mcp-Session-Id that later requests must carry), lists scripted tools, answers tools/call
// through a test's function, optionally demands a bearer token, answers as JSON or as an event stream, and
// can forget its sessions (as a restarted server does) so that the next request with an old id gets 404.
#include <atomic>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "support/fake_http_server.hpp"

namespace vexo::test {

// A response with status, headers and body steps (the other members at their defaults).
ScriptedResponse scripted_response(int status, std::vector<std::pair<std::string, std::string>> headers,
                                   std::string body);

class FakeMcpServer {
 public:
  // name and arguments of a call -> the JSON-RPC result object (e.g. {"content": [...], "isError": false}).
  using CallHandler = std::function<nlohmann::json(const std::string& name, const nlohmann::json& arguments)>;

  struct Options {
    nlohmann::json tools = nlohmann::json::array();  // the tools/list "tools" value
    CallHandler on_call;                             // default: echoes {"content":[{"type":"text","text":name}]}
    std::optional<std::string> bearer;               // when set, every request must carry "Bearer <bearer>"
    bool event_stream = false;                       // answer as text/event-stream
    // Answers requests for any path but /mcp (e.g. an authorization server's endpoints on the same origin).
    std::function<ScriptedResponse(const RecordedRequest&)> other_paths;

    Options& with_tools(nlohmann::json value) {
      tools = std::move(value);
      return *this;
    }
    Options& with_call(CallHandler value) {
      on_call = std::move(value);
      return *this;
    }
    Options& with_bearer(std::string value) {
      bearer = std::move(value);
      return *this;
    }
    Options& with_event_stream() {
      event_stream = true;
      return *this;
    }
    Options& with_other_paths(std::function<ScriptedResponse(const RecordedRequest&)> value) {
      other_paths = std::move(value);
      return *this;
    }
  };

  explicit FakeMcpServer(Options options);
  // A server listing these tools, every other option at its default.
  explicit FakeMcpServer(nlohmann::json tools) : FakeMcpServer(Options{}.with_tools(std::move(tools))) {}

  std::string url() const { return http_.base_url() + "/mcp"; }
  std::string base_url() const { return http_.base_url(); }
  std::vector<RecordedRequest> requests() const { return http_.requests(); }
  // Every session handed out so far becomes unknown (404).
  void forget_sessions();
  // The JSON-RPC methods received, in order.
  std::vector<std::string> methods() const;

 private:
  ScriptedResponse respond(const RecordedRequest& request);
  ScriptedResponse answer(const nlohmann::json& id, nlohmann::json result) const;

  Options options_;
  mutable std::mutex mutex_;
  std::set<std::string> sessions_;
  std::vector<std::string> methods_;
  int next_session_ = 1;
  FakeHttpServer http_;
};

}  // namespace vexo::test
