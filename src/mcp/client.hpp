#pragma once
// McpClient: the one client of the remote MCP servers configured as integrations, over HTTP POST of one
// JSON-RPC message per request (answers as JSON or as an event stream). Listing an integration's tools
// opens its session (initialize, then notifications/initialized, keeping the server's Mcp-Session-Id and
// the negotiated protocol version) and remembers it, so later calls need only the integration id. Redirects
// are never followed, so a bearer token never reaches another host. No lock is held across a request.
#include <chrono>
#include <expected>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <shared_mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "mcp/crypto.hpp"
#include "mcp/error.hpp"
#include "tools/mcp/proxy_tool.hpp"

namespace vexo::mcp {

// One tool as a server lists it.
struct McpToolDef {
  std::string name;
  std::string description;                     // "" when absent or null
  std::optional<nlohmann::json> input_schema;  // "input_schema" or "inputSchema"; none when absent or null
  bool operator==(const McpToolDef&) const = default;
};

// An authorization server's metadata (RFC 8414), as far as the sign-in uses it.
struct OAuthMetadata {
  std::string authorization_endpoint;
  std::string token_endpoint;
  std::optional<std::string> registration_endpoint;
  std::optional<std::string> revocation_endpoint;
};

namespace client {

inline constexpr std::string_view kLogTarget = "vexo_mcp::client";
inline constexpr std::string_view kProtocolVersion = "2025-03-26";
inline constexpr std::string_view kUserAgent = "vexo-mcp/1.0";

// The payload of the last non-empty "data:" line of an event stream, parsed as JSON. Errors (Protocol): "No
// data found in SSE response", "SSE data is not valid JSON: <reader's message>".
std::expected<nlohmann::json, McpError> parse_sse_response(std::string_view body);
// An answer body: JSON when it begins with "{" or "[" ("invalid JSON: ..." when it does not parse), else an
// event stream.
std::expected<nlohmann::json, McpError> decode_body(std::string_view body);
// The tool list of a tools/list answer: result.tools, else tools, else none; any element that does not read
// empties the whole list.
std::vector<McpToolDef> read_tools(const nlohmann::json& answer);
// The text items of a tools/call result (result member, else the whole answer) joined by "\n", with its error
// flag; a result that does not read gives an empty text with the flag set. Items without text (an image)
// are skipped.
tools::McpCallOutput read_call_result(const nlohmann::json& answer);
// The metadata document (an object, or an array of the four values in order). Fails with the reader's text.
std::expected<OAuthMetadata, std::string> read_oauth_metadata(std::string_view body);
// True for an https URL, or an http URL whose host is localhost, 127.x.x.x or [::1].
bool is_secure_endpoint(std::string_view url);
// The origin discovery looks under: trailing "/" removed, then everything from the first "/" after "://".
std::string discovery_base(std::string_view server_url);

}  // namespace client

class McpClient {
 public:
  struct Options {
    std::chrono::milliseconds timeout{std::chrono::seconds(30)};  // each request, connecting to last byte
  };

  McpClient(std::shared_ptr<const crypto::Key> key, Options options);
  explicit McpClient(std::shared_ptr<const crypto::Key> key) : McpClient(std::move(key), Options{}) {}

  // The credential key, carried for the integration routes (the client itself never encrypts).
  const crypto::Key& key() const { return *key_; }
  std::chrono::milliseconds timeout() const { return options_.timeout; }

  // Opens a session with the server and lists its tools; on success the session replaces any earlier one of
  // the id (a failure leaves an earlier one untouched).
  std::expected<std::vector<McpToolDef>, McpError> list_tools(const std::string& integration_id,
                                                              const std::string& server_url,
                                                              const std::optional<std::string>& token,
                                                              std::stop_token stop = {});
  // Calls a tool in the integration's session: "not found: session <id>" without one. A 404 to a request
  // carrying a session id opens the session again once and repeats the call.
  std::expected<tools::McpCallOutput, McpError> call_tool(const std::string& integration_id,
                                                          const std::string& tool_name, nlohmann::json arguments,
                                                          std::stop_token stop = {});
  // Forgets the integration's session, if any.
  void remove_connection(const std::string& integration_id);
  // GETs <origin>/.well-known/oauth-authorization-server. Errors: Http (transport or unreadable body), Auth
  // "OAuth discovery returned <status>", Auth "OAuth endpoint is not https: <member>".
  std::expected<OAuthMetadata, McpError> discover_oauth_metadata(const std::string& server_url,
                                                                 std::stop_token stop = {}) const;

 private:
  struct Session {
    std::string server_url;  // as given (trailing "/" kept)
    std::optional<std::string> token;
    std::optional<std::string> session_id;
    std::string protocol_version;
  };
  std::expected<Session, McpError> open_session(const std::string& server_url, const std::optional<std::string>& token,
                                                std::stop_token stop) const;
  std::optional<Session> find_session(const std::string& integration_id) const;

  std::shared_ptr<const crypto::Key> key_;
  Options options_;
  mutable std::shared_mutex mutex_;
  std::map<std::string, Session, std::less<>> sessions_;
};

}  // namespace vexo::mcp
