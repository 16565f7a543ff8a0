/*
 * Speaks JSON-RPC to MCP servers over HTTP and turns loosely shaped answers into typed results.
 * The parsing functions hold no state. Session requests pass through client_post,
 * client_check_status and client_answer in that order, so transport, HTTP and JSON-RPC failures
 * are sorted out before a result is read. open_session performs the handshake, list_tools stores
 * the session under the integration id, and call_tool works from a copy of it, so a listing must
 * have succeeded first. OAuth discovery stands apart and uses no session.
 */
#include "mcp/client.hpp"

#include <mutex>
#include <utility>

#include "common/log.hpp"
#include "common/text.hpp"
#include "net/http_client.hpp"
#include "net/http_status.hpp"

namespace vexo::mcp {

namespace client {

namespace {

using nlohmann::json;

// Parses JSON text; the reader's message on failure.
std::expected<json, std::string> client_parse(std::string_view text) {
  // json::parse throws on malformed text; turning that into a value lets the callers add their own
  // prefix to the message.
  try {
    return json::parse(text);
  } catch (const json::exception& error) {
    return std::unexpected(std::string(error.what()));
  }
}

// A string member as text: absent and null give the fallback, another type fails.
std::optional<std::string> client_text_member(const json& object, const char* key, std::string fallback) {
  const auto found = object.find(key);
  if (found == object.end() || found->is_null()) return fallback;
  // nullopt marks a wrong type, as distinct from the fallback for a missing member, so callers can
  // reject the whole item.
  if (!found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

// Reads one element of a tool list. The name must be a string, while description and schema may be
// missing; nullopt makes read_tools drop the whole list.
std::optional<McpToolDef> client_read_tool(const json& item) {
  if (!item.is_object()) return std::nullopt;
  const auto name = item.find("name");
  if (name == item.end() || !name->is_string()) return std::nullopt;
  auto description = client_text_member(item, "description", "");
  if (!description) return std::nullopt;
  const auto snake = item.find("input_schema");
  const auto camel = item.find("inputSchema");
  // Both spellings at once count as unreadable, rather than one silently winning. With neither
  // present, both iterators equal end(), and so does schema below.
  if (snake != item.end() && camel != item.end()) return std::nullopt;
  const auto schema = snake != item.end() ? snake : camel;
  McpToolDef tool{name->get<std::string>(), std::move(*description), std::nullopt};
  if (schema != item.end() && !schema->is_null()) tool.input_schema = *schema;
  return tool;
}

// Lenient about missing members but strict about wrong types: a result without content is accepted
// with just its flag, while a flag that is not a boolean or a block that is not an object makes
// the result unreadable.
std::optional<tools::McpCallOutput> client_read_call(const json& result) {
  if (!result.is_object()) return std::nullopt;
  const auto snake = result.find("is_error");
  const auto camel = result.find("isError");
  if (snake != result.end() && camel != result.end()) return std::nullopt;
  const auto flag = snake != result.end() ? snake : camel;
  tools::McpCallOutput output;
  if (flag != result.end()) {
    if (!flag->is_boolean()) return std::nullopt;
    output.is_error = flag->get<bool>();
  }
  const auto content = result.find("content");
  if (content == result.end()) return output;
  if (!content->is_array()) return std::nullopt;
  for (const auto& block : *content) {
    if (!block.is_object()) return std::nullopt;
    const auto type = client_text_member(block, "type", "");
    const auto text = client_text_member(block, "text", "");
    if (!type || !text) return std::nullopt;
    // The separator goes in only when text is already there, so blocks "a", an image and "b" give
    // "a\nb" with no stray line breaks.
    if (*type != "text" || text->empty()) continue;
    if (!output.text.empty()) output.text += '\n';
    output.text += *text;
  }
  return output;
}

// Used for the optional places of the array form of the metadata. A number there simply means no
// value, whereas the object form rejects it.
std::optional<std::string> client_optional_text(const json& value) {
  if (value.is_string()) return value.get<std::string>();
  return std::nullopt;
}

// The host of an http(s) URL's authority, lower-cased, brackets of an IPv6 literal kept.
std::string client_url_host(std::string_view rest) {
  const auto authority = rest.substr(0, rest.find_first_of("/?#"));
  // Anything up to the last "@" is user information, not the host: "localhost@other/x" yields
  // "other". Taking the first part instead would let such a URL pass as loopback.
  auto host = authority.substr(authority.rfind('@') == std::string_view::npos ? 0 : authority.rfind('@') + 1);
  if (host.starts_with('[')) {
    // An IPv6 literal contains colons, so it is cut after the bracket rather than at a colon:
    // "[::1]:8080" gives "[::1]", and "localhost:3000" in the other branch gives "localhost".
    const auto close = host.find(']');
    host = host.substr(0, close == std::string_view::npos ? host.size() : close + 1);
  } else {
    host = host.substr(0, host.find(':'));
  }
  std::string lowered(host);
  // tolower is undefined for negative values other than EOF, hence the cast to unsigned char
  // first.
  for (char& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lowered;
}

// Four decimal octets of at most 255, the first 127.
bool client_is_loopback_v4(std::string_view host) {
  int parts = 0;
  std::size_t start = 0;
  // The bound includes host.size() so that a trailing dot yields one more, empty part and is
  // refused: in "127.0.0." the last start is 8, equal to the size. An empty host fails the same
  // way.
  while (start <= host.size()) {
    const auto dot = host.find('.', start);
    const auto part = host.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    // Digits only and at most three of them, so stoi below can neither throw nor overflow.
    if (part.empty() || part.size() > 3 || part.find_first_not_of("0123456789") != std::string_view::npos) return false;
    const int value = std::stoi(std::string(part));
    if (value > 255 || (parts == 0 && value != 127)) return false;
    ++parts;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  // Short and long forms are refused by the count: "127.1" ends with 2 parts and "127.0.0.0.1"
  // with 5.
  return parts == 4;
}

bool client_starts_with_nocase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && net::ascii_iequals(text.substr(0, prefix.size()), prefix);
}

}  // namespace

std::expected<json, McpError> parse_sse_response(std::string_view body) {
  // A view into body, overwritten by each later data line. When a stream carries a progress
  // message and then the answer, the answer is what remains.
  std::optional<std::string_view> payload;
  std::size_t start = 0;
  while (start < body.size()) {
    const auto end = body.find('\n', start);
    auto line = body.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    // Advanced before any continue, so skipped lines cannot stall the loop. A last line without a
    // newline is still read.
    start = end == std::string_view::npos ? body.size() : end + 1;
    line = common::text::trim(line);
    if (!line.starts_with("data:")) continue;
    const auto data = common::text::trim(line.substr(5));
    if (!data.empty()) payload = data;
  }
  if (!payload) return std::unexpected(McpError::protocol("No data found in SSE response"));
  auto value = client_parse(*payload);
  if (!value) return std::unexpected(McpError::protocol("SSE data is not valid JSON: " + value.error()));
  return std::move(*value);
}

std::expected<json, McpError> decode_body(std::string_view body) {
  // Only the first byte decides; the content type is not consulted. An empty body goes to the
  // stream reader and fails there with "No data found in SSE response".
  if (!body.empty() && (body.front() == '{' || body.front() == '[')) {
    auto value = client_parse(body);
    if (!value) return std::unexpected(McpError::protocol("invalid JSON: " + value.error()));
    return std::move(*value);
  }
  return parse_sse_response(body);
}

std::vector<McpToolDef> read_tools(const json& answer) {
  const json* list = nullptr;
  if (answer.is_object()) {
    const auto result = answer.find("result");
    if (result != answer.end() && result->is_object() && result->contains("tools")) {
      // operator[] on a const json needs the key to exist, so each use here follows a contains
      // check. A result object without "tools" falls through to a list at the top level.
      list = &(*result)["tools"];
    } else if (answer.contains("tools")) {
      list = &answer["tools"];
    }
  }
  if (list == nullptr || !list->is_array()) return {};
  std::vector<McpToolDef> tools;
  for (const auto& item : *list) {
    auto tool = client_read_tool(item);
    // Returning here also discards the tools already read, so a caller sees either the complete
    // list or an empty one.
    if (!tool) return {};
    tools.push_back(std::move(*tool));
  }
  return tools;
}

tools::McpCallOutput read_call_result(const json& answer) {
  const bool wrapped = answer.is_object() && answer.contains("result");
  auto output = client_read_call(wrapped ? answer["result"] : answer);
  // An unreadable result is reported as a failed tool, not as a client error, so
  // McpClient::call_tool still returns a value.
  if (!output) return tools::McpCallOutput{"", true};
  return std::move(*output);
}

std::expected<OAuthMetadata, std::string> read_oauth_metadata(std::string_view body) {
  auto value = client_parse(body);
  if (!value) return std::unexpected(value.error());
  OAuthMetadata metadata;
  if (value->is_array()) {
    // The array form is positional: authorization, token, registration, revocation. The first two
    // must be strings, so ["a","b"] is accepted with no registration or revocation endpoint, while
    // one or five elements are refused.
    if (value->size() < 2 || value->size() > 4 || !(*value)[0].is_string() || !(*value)[1].is_string()) {
      return std::unexpected("invalid metadata array");
    }
    metadata.authorization_endpoint = (*value)[0].get<std::string>();
    metadata.token_endpoint = (*value)[1].get<std::string>();
    if (value->size() > 2) metadata.registration_endpoint = client_optional_text((*value)[2]);
    if (value->size() > 3) metadata.revocation_endpoint = client_optional_text((*value)[3]);
    return metadata;
  }
  if (!value->is_object()) return std::unexpected("invalid type: expected struct OAuthMetadata");
  // Both required members are checked before either is read, so the get calls below cannot throw.
  // If both are missing, the error names authorization_endpoint.
  for (const char* required : {"authorization_endpoint", "token_endpoint"}) {
    const auto found = value->find(required);
    if (found == value->end()) return std::unexpected(std::string("missing field `") + required + "`");
    if (!found->is_string())
      return std::unexpected(std::string("invalid type for `") + required + "`: expected a string");
  }
  metadata.authorization_endpoint = (*value)["authorization_endpoint"].get<std::string>();
  metadata.token_endpoint = (*value)["token_endpoint"].get<std::string>();
  // Each slot points at a field of metadata, so assigning through it fills that field. Null is
  // treated like an absent member and leaves it empty.
  for (const auto& [key, slot] : {std::pair{"registration_endpoint", &metadata.registration_endpoint},
                                  std::pair{"revocation_endpoint", &metadata.revocation_endpoint}}) {
    const auto found = value->find(key);
    if (found == value->end() || found->is_null()) continue;
    if (!found->is_string()) return std::unexpected(std::string("invalid type for `") + key + "`: expected a string");
    *slot = found->get<std::string>();
  }
  return metadata;
}

// Plain http is accepted only for loopback hosts, where the traffic stays on the machine. The
// whole host is compared, so "localhost:8080" passes but "localhost.example" does not.
bool is_secure_endpoint(std::string_view url) {
  if (client_starts_with_nocase(url, "https://")) return true;
  if (!client_starts_with_nocase(url, "http://")) return false;
  const std::string host = client_url_host(url.substr(7));
  return host == "localhost" || host == "[::1]" || client_is_loopback_v4(host);
}

std::string discovery_base(std::string_view server_url) {
  while (server_url.ends_with('/')) server_url.remove_suffix(1);
  const auto scheme = server_url.find("://");
  if (scheme == std::string_view::npos) return std::string(server_url);
  const auto slash = server_url.find('/', scheme + 3);
  return std::string(server_url.substr(0, slash));
}

}  // namespace client

namespace {

using nlohmann::json;

// Applied when a request is sent and when the URL is logged; a session keeps the URL as it was
// given.
std::string client_without_slashes(std::string_view url) {
  while (url.ends_with('/')) url.remove_suffix(1);
  return std::string(url);
}

// At most 200 characters (Unicode scalar values) of a body, invalid bytes replaced.
std::string client_body_excerpt(std::string_view body) {
  // Conversion comes first so that the stepping below works on valid UTF-8 and the cut falls
  // between characters. pos counts bytes: 200 two-byte characters give a 400-byte excerpt.
  const std::string text = common::text::to_utf8_lossy(body);
  std::size_t pos = 0;
  for (int count = 0; count < 200 && pos < text.size(); ++count) common::text::next_code_point(text, pos);
  return text.substr(0, pos);
}

// What a request carries besides its body.
struct ClientHeaders {
  // These pointers are borrowed and must outlive the request. A null pointer and a pointer to an
  // empty optional both leave the header out.
  const std::optional<std::string>* token = nullptr;
  const std::optional<std::string>* session_id = nullptr;
  const std::string* protocol_version = nullptr;
};

// Fails only when the transport does. Any HTTP status comes back as a response for the caller to
// judge, which is how call_tool gets to see a 404.
std::expected<net::HttpResponse, McpError> client_post(std::chrono::milliseconds timeout, const std::string& url,
                                                       const ClientHeaders& headers, const json& body,
                                                       std::stop_token stop) {
  net::HttpRequest request;
  request.method = "POST";
  request.url = client_without_slashes(url);
  // By default dump throws on invalid UTF-8, which tool arguments may contain; the replace handler
  // substitutes the bad bytes instead.
  request.body = body.dump(-1, ' ', false, json::error_handler_t::replace);
  request.connect_timeout = timeout;
  request.idle_timeout = timeout;
  request.total_timeout = timeout;
  // A 3xx answer therefore comes back as it is and fails client_check_status.
  request.follow_redirects = false;
  request.headers = {{"Content-Type", "application/json"},
                     {"Accept", "application/json, text/event-stream"},
                     {"User-Agent", std::string(client::kUserAgent)}};
  if (headers.token && headers.token->has_value()) {
    request.headers.push_back({"Authorization", "Bearer " + **headers.token});
  }
  if (headers.session_id && headers.session_id->has_value()) {
    request.headers.push_back({"Mcp-Session-Id", **headers.session_id});
  }
  if (headers.protocol_version) request.headers.push_back({"MCP-Protocol-Version", *headers.protocol_version});
  auto response = net::fetch(request, std::move(stop));
  if (!response) return std::unexpected(McpError::http(response.error().message));
  return std::move(*response);
}

std::expected<void, McpError> client_check_status(const net::HttpResponse& response, const std::string& label) {
  if (response.head.status >= 200 && response.head.status < 300) return {};
  return std::unexpected(McpError::protocol(label + " returned " + net::status_text(response.head.status) + " \u2014 " +
                                            client_body_excerpt(response.body)));
}

// The decoded answer of a request; a JSON-RPC error answer fails with "<method> error <code>: <message>".
std::expected<json, McpError> client_answer(const net::HttpResponse& response, std::string_view method) {
  auto answer = client::decode_body(response.body);
  if (!answer) return answer;
  // A successful HTTP status can still carry a JSON-RPC error, hence this separate check. If a
  // result is present too, the result wins. An error holding only the message "x" for tools/list
  // reads "tools/list error ?: x".
  if (answer->is_object() && answer->contains("error") && !answer->contains("result")) {
    const auto& error = (*answer)["error"];
    std::string code = "?";
    std::string message;
    if (error.is_object()) {
      // dump accepts any JSON type: the number -32601 prints as is, while a string code keeps its
      // quotes.
      if (error.contains("code")) code = error["code"].dump();
      if (error.contains("message") && error["message"].is_string()) message = error["message"].get<std::string>();
    }
    return std::unexpected(McpError::protocol(std::string(method) + " error " + code + ": " + message));
  }
  return answer;
}

// The callers pass fixed ids (0, 1 and 2). Each HTTP exchange carries a single request, so the
// answer needs no matching by id.
json client_request(int id, std::string_view method, json params) {
  return json{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", std::move(params)}};
}

// The URL as logged: without its query, which may carry a key.
std::string client_loggable_url(std::string_view url) { return std::string(url.substr(0, url.find('?'))); }

}  // namespace

McpClient::McpClient(std::shared_ptr<const crypto::Key> key, Options options)
    : key_(std::move(key)), options_(options) {}

// Returns the session without storing it. list_tools stores it only once the listing has
// succeeded, and call_tool only if the integration still has a matching entry.
std::expected<McpClient::Session, McpError> McpClient::open_session(const std::string& server_url,
                                                                    const std::optional<std::string>& token,
                                                                    std::stop_token stop) const {
  const json params{{"protocolVersion", client::kProtocolVersion},
                    {"capabilities", json::object()},
                    {"clientInfo", {{"name", "vexo"}, {"version", "1.0.0"}}}};
  // The first request carries just the token, since the server has not yet assigned a session id
  // or agreed on a version.
  ClientHeaders headers{&token, nullptr, nullptr};
  auto response = client_post(options_.timeout, server_url, headers, client_request(0, "initialize", params), stop);
  if (!response) return std::unexpected(response.error());
  if (auto status = client_check_status(*response, "initialize"); !status) return std::unexpected(status.error());
  auto answer = client_answer(*response, "initialize");
  if (!answer) return std::unexpected(answer.error());
  // Starts with the version this client asked for; the server's choice replaces it below only if
  // the answer contains one as a string.
  Session session{server_url, token, response->head.header("mcp-session-id"), std::string(client::kProtocolVersion)};
  if (const auto* result = answer->is_object() && answer->contains("result") ? &(*answer)["result"] : nullptr;
      result && result->is_object() && result->contains("protocolVersion") &&
      (*result)["protocolVersion"].is_string()) {
    session.protocol_version = (*result)["protocolVersion"].get<std::string>();
  }
  // A notification has no id and so gets no JSON-RPC answer. Only its HTTP status is checked and
  // the body is not decoded.
  const json notification{{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}};
  // Now points into session, so the acknowledgement already carries the server's session id and
  // the negotiated version.
  headers = ClientHeaders{&session.token, &session.session_id, &session.protocol_version};
  auto acknowledged = client_post(options_.timeout, server_url, headers, notification, stop);
  if (!acknowledged) return std::unexpected(acknowledged.error());
  if (auto status = client_check_status(*acknowledged, "notifications/initialized"); !status) {
    return std::unexpected(status.error());
  }
  return session;
}

// Returns a copy, so the caller can send requests without the lock and a concurrent removal cannot
// pull the session from under it.
std::optional<McpClient::Session> McpClient::find_session(const std::string& integration_id) const {
  std::shared_lock lock(mutex_);
  const auto found = sessions_.find(integration_id);
  if (found == sessions_.end()) return std::nullopt;
  return found->second;
}

std::expected<std::vector<McpToolDef>, McpError> McpClient::list_tools(const std::string& integration_id,
                                                                       const std::string& server_url,
                                                                       const std::optional<std::string>& token,
                                                                       std::stop_token stop) {
  VLOG_INFO(client::kLogTarget, "MCP tools/list request",
            {{"url", client_loggable_url(client_without_slashes(server_url))}, {"has_token", token.has_value()}});
  auto session = open_session(server_url, token, stop);
  if (!session) return std::unexpected(session.error());
  const ClientHeaders headers{&session->token, &session->session_id, &session->protocol_version};
  auto response =
      client_post(options_.timeout, server_url, headers, client_request(1, "tools/list", json::object()), stop);
  if (!response) return std::unexpected(response.error());
  if (auto status = client_check_status(*response, "tools/list"); !status) return std::unexpected(status.error());
  auto answer = client_answer(*response, "tools/list");
  if (!answer) return std::unexpected(answer.error());
  auto tools = client::read_tools(*answer);
  {
    std::unique_lock lock(mutex_);
    // headers points into *session, so this move must stay after the last request that uses it.
    sessions_.insert_or_assign(integration_id, std::move(*session));
  }
  VLOG_INFO(client::kLogTarget, "listed MCP tools",
            {{"integration", integration_id}, {"tools", static_cast<std::uint64_t>(tools.size())}});
  return tools;
}

std::expected<tools::McpCallOutput, McpError> McpClient::call_tool(const std::string& integration_id,
                                                                   const std::string& tool_name,
                                                                   nlohmann::json arguments, std::stop_token stop) {
  auto session = find_session(integration_id);
  if (!session) return std::unexpected(McpError::not_found("session " + integration_id));
  // Built once, because arguments is moved into it; a repeated call sends the same body.
  const json body = client_request(2, "tools/call", json{{"name", tool_name}, {"arguments", std::move(arguments)}});
  std::expected<net::HttpResponse, McpError> response;
  // A 404 on the first pass with a session id reopens the session and leads to the second pass,
  // where another 404 leaves the loop and becomes a status error. Without a session id, the first
  // 404 is final.
  for (int attempt = 0; attempt < 2; ++attempt) {
    const ClientHeaders headers{&session->token, &session->session_id, &session->protocol_version};
    response = client_post(options_.timeout, session->server_url, headers, body, stop);
    if (!response) return std::unexpected(response.error());
    // The server forgot the session (it restarted, or expired it): open a new one and ask again, once.
    if (attempt > 0 || response->head.status != 404 || !session->session_id) break;
    auto fresh = open_session(session->server_url, session->token, stop);
    if (!fresh) return std::unexpected(fresh.error());
    {
      std::unique_lock lock(mutex_);
      const auto found = sessions_.find(integration_id);
      // The stored session is replaced only if it still exists and belongs to the same server.
      // Otherwise this call would bring back an integration removed meanwhile, or overwrite one
      // reconnected to another URL. The call itself goes on with the fresh session either way.
      if (found != sessions_.end() && found->second.server_url == fresh->server_url) found->second = *fresh;
    }
    session = std::move(*fresh);
  }
  if (auto status = client_check_status(*response, "tools/call " + tool_name); !status) {
    return std::unexpected(status.error());
  }
  auto answer = client_answer(*response, "tools/call");
  if (!answer) return std::unexpected(answer.error());
  return client::read_call_result(*answer);
}

// A call already under way has its own copy of the session and carries on; later calls fail with
// "not found".
void McpClient::remove_connection(const std::string& integration_id) {
  std::unique_lock lock(mutex_);
  sessions_.erase(integration_id);
}

std::expected<OAuthMetadata, McpError> McpClient::discover_oauth_metadata(const std::string& server_url,
                                                                          std::stop_token stop) const {
  net::HttpRequest request;
  // The server's own path is dropped first, so a server at "/mcp" is looked up at the root of its
  // host.
  request.url = client::discovery_base(server_url) + "/.well-known/oauth-authorization-server";
  request.connect_timeout = options_.timeout;
  request.idle_timeout = options_.timeout;
  request.total_timeout = options_.timeout;
  request.headers = {{"User-Agent", std::string(client::kUserAgent)}};
  auto response = net::fetch(request, std::move(stop));
  if (!response) return std::unexpected(McpError::http(response.error().message));
  if (response->head.status < 200 || response->head.status >= 300) {
    return std::unexpected(McpError::auth("OAuth discovery returned " + net::status_text(response->head.status)));
  }
  auto metadata = client::read_oauth_metadata(response->body);
  if (!metadata) return std::unexpected(McpError::http("error decoding response body: " + metadata.error()));
  // The required endpoints are wrapped as optionals so one loop can check them all. A missing
  // registration endpoint is skipped, and the first insecure one in this order is named in the
  // error.
  const std::pair<const char*, const std::optional<std::string>> endpoints[] = {
      {"authorization_endpoint", metadata->authorization_endpoint},
      {"token_endpoint", metadata->token_endpoint},
      {"registration_endpoint", metadata->registration_endpoint}};
  for (const auto& [member, url] : endpoints) {
    if (url && !client::is_secure_endpoint(*url)) {
      return std::unexpected(McpError::auth(std::string("OAuth endpoint is not https: ") + member));
    }
  }
  return std::move(*metadata);
}

}  // namespace vexo::mcp
