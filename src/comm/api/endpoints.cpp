// The endpoint operations of the cloud client: each builds its path and body and runs the common procedure.
#include "comm/api/api_client.hpp"
#include "comm/api/channels.hpp"
#include "comm/api/encoding.hpp"
#include "comm/api/loops.hpp"
#include "comm/api/redeem.hpp"
#include "comm/api/reviews.hpp"
#include "comm/api/skill_detail.hpp"

namespace vexo::comm::api {

// The bot's own id goes out as a list of one, which json::array states outright. The body looks
// like {"botIds":["b1"],"code":"X"}.
ApiResult<CodeRedeemResponse> ApiClient::redeem_code(std::string_view code) const {
  const nlohmann::json body{{"botIds", nlohmann::json::array({bot_id_})}, {"code", code}};
  return request_record("POST", "/api/v1/codes/redeem", code_redeem_response_reader(), compact(body));
}

// The id is encoded as one path segment, so an id holding "/" still asks for a single skill.
ApiResult<SkillDetail> ApiClient::fetch_skill(std::string_view id) const {
  return request_record("GET", "/api/v1/skills/" + path_segment(id), skill_detail_reader());
}

// Only the two paging values are passed on to list_query; its first two arguments are left unset
// for reviews.
ApiResult<ReviewsResponse> ApiClient::list_reviews(std::string_view id, std::optional<std::int64_t> page,
                                                   std::optional<std::int64_t> page_size) const {
  const std::string path =
      "/api/v1/skills/" + path_segment(id) + "/reviews" + list_query(std::nullopt, std::nullopt, page, page_size);
  return request_record("GET", path, reviews_response_reader());
}

// The bot's path is settled before anything is sent, so a failure there returns its error without
// a request. The other operations that start with bot_path follow the same order.
ApiResult<std::vector<Loop>> ApiClient::list_loops() const {
  auto bot = bot_path();
  if (!bot) return std::unexpected(std::move(bot.error()));
  auto answer = request_record("GET", *bot + "/loops", loops_response_reader());
  if (!answer) return std::unexpected(std::move(answer.error()));
  // A member of a local is not moved implicitly on return, so the explicit move spares copying the
  // whole list.
  return std::move(answer->loops);
}

ApiResult<Loop> ApiClient::get_loop(std::string_view loop_id) const {
  auto bot = bot_path();
  if (!bot) return std::unexpected(std::move(bot.error()));
  return request_record("GET", *bot + "/loops/" + path_segment(loop_id), loop_reader());
}

// The bot is named in the body by the registration's botId, not in the path as for the loop and
// channel reads. The decoded answer is dropped, and the caller learns only success or the error.
ApiResult<void> ApiClient::register_agent(std::string_view loop_id, const AgentRegistration& registration) const {
  // Any JSON answers, even null; only an empty or broken body fails.
  const jr::Reader<bool> any_answer{[](const jr::Value&) -> std::expected<bool, std::string> { return true; }, false};
  auto answer = request_record("POST", "/api/v1/loops/" + path_segment(loop_id) + "/agents", any_answer,
                               compact(to_json(registration)));
  if (!answer) return std::unexpected(std::move(answer.error()));
  return {};
}

// Returns the rows as decoded, conversation id included; the narrower LoopChannelInfo is made
// separately by to_info.
ApiResult<std::vector<LoopChannel>> ApiClient::list_channels() const {
  auto bot = bot_path();
  if (!bot) return std::unexpected(std::move(bot.error()));
  auto answer = request_record("GET", *bot + "/channels", loop_channels_response_reader());
  if (!answer) return std::unexpected(std::move(answer.error()));
  return std::move(answer->channels);
}

// Unlike the other lists, the rows are converted here. to_message has no error result, so the
// output has one entry per decoded row, in the same order, even where a payload could not be read.
ApiResult<std::vector<ChannelMessage>> ApiClient::channel_messages(std::string_view channel_id,
                                                                   std::optional<std::int64_t> limit) const {
  auto bot = bot_path();
  if (!bot) return std::unexpected(std::move(bot.error()));
  std::string path = *bot + "/channels/" + path_segment(channel_id) + "/messages";
  // An unset limit adds no query at all, while a limit of 0 is still sent, as "?limit=0".
  if (limit) path += "?limit=" + std::to_string(*limit);
  auto answer = request_record("GET", path, channel_messages_response_reader());
  if (!answer) return std::unexpected(std::move(answer.error()));
  std::vector<ChannelMessage> out;
  out.reserve(answer->messages.size());
  for (const auto& raw : answer->messages) out.push_back(to_message(raw));
  return out;
}

// Members are returned in the cloud's form, where an empty role stands for none until to_info
// converts it.
ApiResult<std::vector<ChannelMember>> ApiClient::channel_members(std::string_view channel_id) const {
  auto bot = bot_path();
  if (!bot) return std::unexpected(std::move(bot.error()));
  auto answer = request_record("GET", *bot + "/channels/" + path_segment(channel_id) + "/members",
                               channel_members_response_reader());
  if (!answer) return std::unexpected(std::move(answer.error()));
  return std::move(answer->members);
}

}  // namespace vexo::comm::api
