// The endpoint operations only the store and the install codes use: catalogue pages, joining a loop and removing
// a skill from this bot.
#include "comm/api/api_client.hpp"
#include "comm/api/catalogue.hpp"
#include "comm/api/encoding.hpp"
#include "comm/api/loops.hpp"

namespace vexo::comm::api {

// The reply is parsed by join_loop_response_reader, so the caller gets a typed record or an error.
// The bot id comes from the client itself: the code decides which loop is joined, never which bot
// joins it.
ApiResult<JoinLoopResponse> ApiClient::join_loop(std::string_view code) const {
  const OrderedJson body{{"code", code}, {"botId", bot_id_}};
  return request_record("POST", "/api/v1/loops/join", join_loop_response_reader(), compact(body));
}

ApiResult<void> ApiClient::uninstall_skill(std::string_view id) const {
  // The bot id is put into the path below as it stands, without path_segment, so anything but a
  // canonical id is turned away before a request is made.
  if (!is_canonical_bot_id(bot_id_)) return std::unexpected(CommError::other("no bot_id configured"));
  // The product id is the caller's text and goes through path_segment, so that it stays one
  // segment of the path.
  auto answer = send("DELETE", "/api/v1/skills/" + path_segment(id) + "/install/" + bot_id_, std::nullopt);
  // Only the failure is passed on; whatever a successful answer holds is dropped.
  if (!answer) return std::unexpected(std::move(answer.error()));
  return {};
}

ApiResult<AppsResponse> ApiClient::list_apps(std::optional<std::string_view> q,
                                             std::optional<std::string_view> category, std::optional<std::int64_t> page,
                                             std::optional<std::int64_t> page_size) const {
  // list_query builds the query from the optional filters, and apps_page_reader turns the answer
  // into the typed page.
  return request_record("GET", "/api/v1/apps" + list_query(q, category, page, page_size), apps_page_reader());
}

ApiResult<SkillsResponse> ApiClient::list_skills(std::optional<std::string_view> q,
                                                 std::optional<std::string_view> category,
                                                 std::optional<std::int64_t> page,
                                                 std::optional<std::int64_t> page_size) const {
  // Same query as list_apps; the path and the reader must be changed together, since the reader
  // decides the returned page type.
  return request_record("GET", "/api/v1/skills" + list_query(q, category, page, page_size), skills_page_reader());
}

ApiResult<WorkflowsResponse> ApiClient::list_workflows(std::optional<std::string_view> q,
                                                       std::optional<std::string_view> category,
                                                       std::optional<std::int64_t> page,
                                                       std::optional<std::int64_t> page_size) const {
  return request_record("GET", "/api/v1/workflows" + list_query(q, category, page, page_size), workflows_page_reader());
}

ApiResult<nlohmann::json> ApiClient::list_products(std::optional<std::string_view> q,
                                                   std::optional<std::string_view> category,
                                                   std::optional<std::int64_t> page,
                                                   std::optional<std::int64_t> page_size,
                                                   std::optional<std::string_view> type) const {
  std::string query = list_query(q, category, page, page_size);
  // The joining sign depends on whether list_query wrote anything: with no other filter a type of
  // "skill" gives "?type=skill", after other filters "&type=skill".
  if (type) query += (query.empty() ? "?type=" : "&type=") + query_value(*type);
  // No record reader is used here: the JSON is returned as it came, and the caller has to check
  // its shape.
  return request("GET", "/api/v1/products" + query);
}

}  // namespace vexo::comm::api
