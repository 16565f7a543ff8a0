/*
 * Adds an agent to the bot's loop at the cloud or takes it out again. Both functions build a fresh
 * client, ask for the loops and work on the first one listed; nothing is kept locally between the
 * calls, so each costs two requests once the client stands.
 */
#include "server/codes/agent_registration.hpp"

#include "comm/api/encoding.hpp"
#include "comm/api/loops.hpp"
#include "common/log.hpp"
#include "server/codes/cloud_client.hpp"

namespace vexo::server::codes {

std::expected<void, common::AppError> register_agent_in_loops(const AppState& state, std::string_view name,
                                                              std::string_view slug) {
  auto client = cloud_client(state);
  if (!client) return std::unexpected(std::move(client.error()));
  auto loops = client->list_loops();
  if (!loops) return std::unexpected(common::AppError::message("list loops: " + loops.error().message()));
  // Must stay ahead of front(), which is undefined on an empty list.
  if (loops->empty()) return std::unexpected(common::AppError::message("bot not in any loop"));
  const std::string& loop_id = loops->front().loop_id;
  // The bot id comes from the client, so the registration names the same bot the client was built
  // for.
  const comm::api::AgentRegistration registration{
      .bot_id = client->bot_id(), .name = std::string(name), .slug = std::string(slug), .description = std::nullopt};
  if (auto registered = client->register_agent(loop_id, registration); !registered) {
    return std::unexpected(common::AppError::message("register agent: " + registered.error().message()));
  }
  VLOG_INFO("vexo_server::codes", "registered agent in loop", {{"role", name}, {"loop_id", loop_id}});
  return {};
}

std::expected<void, common::AppError> deregister_agent_from_loops(const AppState& state, std::string_view slug) {
  auto client = cloud_client(state);
  if (!client) return std::unexpected(std::move(client.error()));
  auto loops = client->list_loops();
  if (!loops) return std::unexpected(common::AppError::message("list loops: " + loops.error().message()));
  if (loops->empty()) return std::unexpected(common::AppError::message("bot not in any loop"));
  // The loop is chosen afresh from the current list, not remembered from the registration.
  const std::string& loop_id = loops->front().loop_id;
  // Encoding keeps a "/" inside a slug from opening another path segment.
  const std::string path =
      "/api/v1/loops/" + comm::api::path_segment(loop_id) + "/agents/" + comm::api::path_segment(slug);
  if (auto removed = client->request("DELETE", path); !removed) {
    return std::unexpected(common::AppError::message("deregister agent: " + removed.error().message()));
  }
  VLOG_INFO("vexo_server::codes", "deregistered agent from loop", {{"agent", slug}, {"loop_id", loop_id}});
  return {};
}

}  // namespace vexo::server::codes
