/*
 * Sends token-bearing JSON calls to the cloud API, fetches package archives and redeems connection
 * codes, turning each outcome into a body or a CommError text. A normal call runs through send,
 * which checks the token, builds the request with json_call and passes the exchange result to
 * success_body; generic_answer then parses the text. Downloads and code redemption build their own
 * requests but share success_body, so status, size and read failures are judged alike.
 */
#include "comm/api/api_client.hpp"

#include "comm/api/encoding.hpp"
#include "comm/api/redeem.hpp"
#include "comm/api/transport.hpp"
#include "common/log.hpp"

namespace vexo::comm::api {

namespace {

constexpr std::string_view kApiTarget = "vexo_comm::api";

CommError failure(std::string text) { return CommError::other(std::move(text)); }

net::HttpRequest json_call(std::string_view method, std::string url, const ApiTimeouts& timeouts) {
  net::HttpRequest request;
  request.method = std::string(method);
  request.url = std::move(url);
  request.connect_timeout = timeouts.connect;
  request.idle_timeout = timeouts.idle;
  // Bounds the call as a whole, so an answer that trickles in without ever going idle still ends.
  request.total_timeout = timeouts.json_call;
  request.follow_redirects = false;
  return request;
}

void attach_json(net::HttpRequest& request, std::string body) {
  request.body = std::move(body);
  request.headers.push_back({"Content-Type", "application/json"});
}

// The 2xx body of an exchange, or the failure with the given prefix for a broken or oversized body.
ApiResult<std::string> success_body(std::expected<Exchange, std::string> answer, std::string_view send_prefix,
                                    std::string_view read_prefix, std::size_t limit) {
  // The checks run from the outside in: no exchange, then a refused status, then the body. A large
  // error page is therefore reported by its status, not as an oversized answer.
  if (!answer) return std::unexpected(failure(std::string(send_prefix) + answer.error()));
  if (!answer->success()) return std::unexpected(failure(status_failure(*answer)));
  if (answer->over_limit) {
    return std::unexpected(
        failure(std::string(read_prefix) + "the answer is larger than " + std::to_string(limit) + " bytes"));
  }
  // Reached only within the limit, so an answer flagged both ways is reported as too large.
  if (answer->read_error) return std::unexpected(failure(std::string(read_prefix) + *answer->read_error));
  return std::move(answer->body);
}

// A 2xx body as a generic document: empty is null, anything else must be JSON.
ApiResult<nlohmann::json> generic_answer(ApiResult<std::string> text) {
  if (!text) return std::unexpected(std::move(text.error()));
  // An answer of only spaces or line breaks counts as empty; nullptr becomes a JSON null, which is
  // a success and not an error.
  if (text->find_first_not_of(" \t\r\n") == std::string::npos) return nullptr;
  auto value = parse_answer(*text);
  if (!value) return std::unexpected(failure(std::string(kUndecodableAnswer)));
  return jr::to_generic(*value);
}

}  // namespace

ApiClient::ApiClient(std::string api_server, std::string bot_id, std::string token, ApiTimeouts timeouts)
    : api_server_(std::move(api_server)), bot_id_(std::move(bot_id)), token_(std::move(token)), timeouts_(timeouts) {}

// Arguments that select nothing are dropped, not sent: an empty category, page 2 and page size 20
// give "?page=2&pageSize=20", while page 0 and size 0 add nothing.
std::string ApiClient::list_query(std::optional<std::string_view> q, std::optional<std::string_view> category,
                                  std::optional<std::int64_t> page, std::optional<std::int64_t> page_size) {
  std::vector<std::string> parts;
  if (q && !q->empty()) parts.push_back("q=" + query_value(*q));
  if (category && !category->empty()) parts.push_back("category=" + query_value(*category));
  if (page && *page > 0) parts.push_back("page=" + std::to_string(*page));
  if (page_size && *page_size >= 1) parts.push_back("pageSize=" + std::to_string(*page_size));
  std::string out;
  for (const auto& part : parts) out += (out.empty() ? "?" : "&") + part;
  return out;
}

// path is appended to the base as it stands, so it must bring its own leading slash and any query.
ApiResult<std::string> ApiClient::send(std::string_view method, std::string_view path,
                                       const std::optional<std::string>& body) const {
  std::string url = api_server_ + std::string(path);
  VLOG_DEBUG(kApiTarget, "corvanet api", {{"method", method}, {"url", url}});
  // Both refusals return before the header is built, so a refused token never enters a request.
  // url is still needed here, which is why it is moved into the request only afterwards.
  if (auto refused = token_refusal(url)) return std::unexpected(failure("request failed: " + *refused));
  if (auto refused = token_text_refusal(token_)) return std::unexpected(failure("request failed: " + *refused));
  auto request = json_call(method, std::move(url), timeouts_);
  request.headers.push_back({"Authorization", "Bearer " + token_});
  if (body) attach_json(request, *body);
  return success_body(exchange(request, kAnswerLimit), "request failed: ", "decode response: ", kAnswerLimit);
}

ApiResult<nlohmann::json> ApiClient::request(std::string_view method, std::string_view path) const {
  return generic_answer(send(method, path, std::nullopt));
}

ApiResult<nlohmann::json> ApiClient::request_with_body(std::string_view method, std::string_view path,
                                                       const nlohmann::json& body) const {
  return generic_answer(send(method, path, compact(body)));
}

ApiResult<std::string> ApiClient::download_package(std::string_view location) const {
  const bool complete = location.starts_with("http://") || location.starts_with("https://");
  std::string url = complete ? std::string(location) : api_server_ + std::string(location);
  VLOG_DEBUG(kApiTarget, "downloading .pakt archive", {{"url", url}});
  net::HttpRequest request;
  request.url = url;
  request.connect_timeout = timeouts_.connect;
  request.idle_timeout = timeouts_.idle;
  request.follow_redirects = false;
  // The token belongs to the API: a package stored elsewhere is fetched without it.
  const auto origin = origin_of(url);
  if (!origin) return std::unexpected(failure("fetch failed: not an http(s) URL: " + url));
  // An API base that yields no origin can't match, as origin holds a value by now; the package is
  // then fetched without the token and without the token checks.
  if (origin == origin_of(api_server_)) {
    if (auto refused = token_refusal(url)) return std::unexpected(failure("fetch failed: " + *refused));
    if (auto refused = token_text_refusal(token_)) return std::unexpected(failure("fetch failed: " + *refused));
    request.headers.push_back({"Authorization", "Bearer " + token_});
  }
  return success_body(exchange(request, kPackageLimit), "fetch failed: ", "read body: ", kPackageLimit);
}

ApiResult<RedeemCodeResponse> ApiClient::connect_redeem(std::string_view api_server, std::string_view code,
                                                        std::string_view name, std::string_view purpose,
                                                        std::string_view bot_id) {
  std::string url = std::string(api_server) + "/api/v1/bots/connect/redeem";
  // Takes the place of the token checks in send: no token goes out, so an http(s) URL is all that
  // is asked.
  if (!origin_of(url)) return std::unexpected(failure("request failed: not an http(s) URL: " + url));
  OrderedJson body;
  body["code"] = code;
  body["name"] = name;
  body["purpose"] = purpose;
  if (!bot_id.empty()) body["botId"] = bot_id;
  // No client object is involved, so the default waits apply in place of a configured set.
  auto request = json_call("POST", std::move(url), ApiTimeouts{});
  attach_json(request, compact(body));
  auto text = success_body(exchange(request, kAnswerLimit), "request failed: ", "decode response: ", kAnswerLimit);
  if (!text) return std::unexpected(std::move(text.error()));
  auto answer = decode(*text, redeem_code_response_reader());
  if (!answer) return std::unexpected(failure(std::string(kUndecodableAnswer)));
  return std::move(*answer);
}

// The id enters the path unescaped, so one that isn't canonical ends in an error before a path
// exists.
ApiResult<std::string> ApiClient::bot_path() const {
  if (!is_canonical_bot_id(bot_id_)) return std::unexpected(failure("no bot_id configured"));
  return "/api/v1/bots/" + bot_id_;
}

}  // namespace vexo::comm::api
