#pragma once
// ApiClient: the bearer-token JSON client of the cloud API. One request procedure sends, logs, checks the
// status and decodes every call; the endpoint operations are thin wrappers that build a path and a body.
//
// Every call makes one attempt with bounded waits (connect 10 s, idle 30 s, 60 s for a whole JSON call) and
// bounded reads (8 MiB answers, 64 KiB error bodies, 64 MiB packages). The token goes only to the API base's
// own origin, never over plain http to a host other than this machine, and redirects are not followed.
// Failures are free-text CommErrors: "request failed: ...", "Corvanet returned <status>: <body>",
// "decode response: ...".
#include <chrono>
#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "comm/api/record_io.hpp"
#include "comm/comm_error.hpp"

namespace vexo::comm::api {

struct CodeRedeemResponse;
struct RedeemCodeResponse;
struct SkillDetail;
struct Loop;
struct AgentRegistration;
struct LoopChannel;
struct ChannelMessage;
struct ChannelMember;
struct ReviewsResponse;
struct JoinLoopResponse;
template <class Row>
struct CataloguePage;
struct SkillItem;
struct AppItem;
struct WorkflowItem;

// How long a call may wait: to connect, for the next byte, and for a whole JSON call (downloads have no
// whole-call bound, only the idle one).
struct ApiTimeouts {
  std::chrono::milliseconds connect{std::chrono::seconds(10)};
  std::chrono::milliseconds idle{std::chrono::seconds(30)};
  std::chrono::milliseconds json_call{std::chrono::seconds(60)};
};

template <class T>
using ApiResult = std::expected<T, CommError>;

// The text of every answer that is not the record its call expects.
inline constexpr std::string_view kUndecodableAnswer = "decode response: error decoding response body";

class ApiClient {
 public:
  ApiClient(std::string api_server, std::string bot_id, std::string token, ApiTimeouts timeouts = {});

  const std::string& api_server() const { return api_server_; }
  const std::string& bot_id() const { return bot_id_; }
  std::string token() const { return token_; }

  // The query of a catalogue list: "?" and the given parts ("q=", "category=" when not empty, "page=",
  // "pageSize=" when at least 1) joined by "&"; empty when none applies.
  static std::string list_query(std::optional<std::string_view> q, std::optional<std::string_view> category,
                                std::optional<std::int64_t> page, std::optional<std::int64_t> page_size);

  // The 2xx answer as a generic document; an empty body is null (the answer is passed through or unused).
  ApiResult<nlohmann::json> request(std::string_view method, std::string_view path) const;
  ApiResult<nlohmann::json> request_with_body(std::string_view method, std::string_view path,
                                              const nlohmann::json& body) const;
  // The 2xx answer read as one record; the body, when given, is compact JSON text.
  template <class T>
  ApiResult<T> request_record(std::string_view method, std::string_view path, const jr::Reader<T>& reader,
                              std::optional<std::string> body = std::nullopt) const {
    auto text = send(method, path, std::move(body));
    if (!text) return std::unexpected(std::move(text.error()));
    auto record = decode(*text, reader);
    if (!record) return std::unexpected(CommError::other(std::string(kUndecodableAnswer)));
    return std::move(*record);
  }

  // The bytes of a sealed package from a path below the API base or a complete http(s) URL. The token goes
  // along only when the URL is of the API base's origin. Failures: "fetch failed: ...", the status text,
  // "read body: ...".
  ApiResult<std::string> download_package(std::string_view location) const;

  // Redeems a connection code at api_server, without a token and without a log line; botId is left out of
  // the body when bot_id is empty.
  static ApiResult<RedeemCodeResponse> connect_redeem(std::string_view api_server, std::string_view code,
                                                      std::string_view name, std::string_view purpose,
                                                      std::string_view bot_id);

  ApiResult<CodeRedeemResponse> redeem_code(std::string_view code) const;
  ApiResult<SkillDetail> fetch_skill(std::string_view id) const;
  ApiResult<ReviewsResponse> list_reviews(std::string_view id, std::optional<std::int64_t> page,
                                          std::optional<std::int64_t> page_size) const;

  // POST /api/v1/loops/join with {"code","botId"}.
  ApiResult<JoinLoopResponse> join_loop(std::string_view code) const;
  // DELETE /api/v1/skills/<id>/install/<bot id>; the answer's body is not read.
  ApiResult<void> uninstall_skill(std::string_view id) const;

  // The catalogue pages: "/api/v1/apps", "/api/v1/skills", "/api/v1/workflows" with list_query.
  ApiResult<CataloguePage<AppItem>> list_apps(std::optional<std::string_view> q,
                                              std::optional<std::string_view> category,
                                              std::optional<std::int64_t> page,
                                              std::optional<std::int64_t> page_size) const;
  ApiResult<CataloguePage<SkillItem>> list_skills(std::optional<std::string_view> q,
                                                  std::optional<std::string_view> category,
                                                  std::optional<std::int64_t> page,
                                                  std::optional<std::int64_t> page_size) const;
  ApiResult<CataloguePage<WorkflowItem>> list_workflows(std::optional<std::string_view> q,
                                                        std::optional<std::string_view> category,
                                                        std::optional<std::int64_t> page,
                                                        std::optional<std::int64_t> page_size) const;
  // "/api/v1/products" with list_query, then "type=" (also when empty) when a type is given; any JSON.
  ApiResult<nlohmann::json> list_products(std::optional<std::string_view> q, std::optional<std::string_view> category,
                                          std::optional<std::int64_t> page, std::optional<std::int64_t> page_size,
                                          std::optional<std::string_view> type) const;

  ApiResult<std::vector<Loop>> list_loops() const;
  ApiResult<Loop> get_loop(std::string_view loop_id) const;
  ApiResult<void> register_agent(std::string_view loop_id, const AgentRegistration& registration) const;
  ApiResult<std::vector<LoopChannel>> list_channels() const;
  ApiResult<std::vector<ChannelMessage>> channel_messages(std::string_view channel_id,
                                                          std::optional<std::int64_t> limit) const;
  ApiResult<std::vector<ChannelMember>> channel_members(std::string_view channel_id) const;

 private:
  // The common procedure: the 2xx body, or the failure.
  ApiResult<std::string> send(std::string_view method, std::string_view path,
                              const std::optional<std::string>& body) const;
  // "/api/v1/bots/<bot id>": the bot id must be in its canonical form to stand in a path.
  ApiResult<std::string> bot_path() const;

  std::string api_server_;
  std::string bot_id_;
  std::string token_;  // never replaced, so copies need no lock
  ApiTimeouts timeouts_;
};

}  // namespace vexo::comm::api
