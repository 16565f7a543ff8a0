/*
 * Brings the cloud connection up from what is stored, or first fills that store by redeeming a
 * code. The two functions are linked through storage, not arguments: connect_with_code writes the
 * bot id and profile, and activate_cloud reads both back. Each step returns at its first failure
 * with a prefix naming it.
 */
#include "server/codes/activate_cloud.hpp"

#include <nlohmann/json.hpp>

#include "auth/cloud_credentials.hpp"
#include "comm/api/api_client.hpp"
#include "comm/api/redeem.hpp"
#include "comm/comm_manager.hpp"
#include "common/log.hpp"
#include "config/data_dir.hpp"
#include "config/defaults.hpp"
#include "server/codes/cloud_profile.hpp"
#include "server/codes/code_services.hpp"

namespace vexo::server::codes {

namespace {

common::AppError failure(std::string text) { return common::AppError::message(std::move(text)); }

}  // namespace

std::expected<void, common::AppError> activate_cloud(const AppState& state) {
  const auto bot_id = config::defaults::read_bot_id();
  if (!bot_id) return std::unexpected(failure("no bot_id"));
  const auto profiles = auth::cloud_credentials::usable_profiles(state.db);
  // A failed query and an empty list give the same error.
  if (!profiles || profiles->empty()) return std::unexpected(failure("no Corvanet credentials"));

  comm::CommConfig settings{{"gateway", state.config.corvanet.comms_url},
                            {"api_server", state.config.corvanet.api_url},
                            {"bot_id", *bot_id},
                            {"token", profiles->front().api_key}};
  // A missing data directory is no failure; the setting is just left out.
  if (const auto dir = config::data_dir()) settings.emplace("data_dir", dir->string());

  if (!state.comms) return std::unexpected(failure("set_active: " + comm::CommError::no_active_plugin().message()));
  // The plugin is chosen before connecting because connect itself names none.
  if (auto active = state.comms->set_active("corvanet"); !active) {
    return std::unexpected(failure("set_active: " + active.error().message()));
  }
  if (auto connected = state.comms->connect(std::move(settings)); !connected) {
    return std::unexpected(failure("connect: " + connected.error().message()));
  }
  if (state.hub) state.hub->send("settings_updated", {{"commEnabled", true}});
  return {};
}

std::expected<std::string, common::AppError> connect_with_code(const AppState& state, std::string_view code) {
  const std::string bot_id = config::defaults::ensure_bot_id();
  const std::string api_url = state.config.corvanet.api_url;
  auto redeemed = comm::api::ApiClient::connect_redeem(api_url, code, "vexo-rs", "desktop", bot_id);
  if (!redeemed) return std::unexpected(failure("redeem failed: " + redeemed.error().message()));
  // A failed write does not stop the flow here, but activate_cloud below reads the id again and
  // reports "no bot_id" if it finds none.
  if (auto written = config::defaults::write_bot_id(bot_id); !written) {
    VLOG_WARN(kCodesTarget, "failed to persist bot_id: " + written.error().message());
  }
  // Must precede the activation, which takes its token from the stored profiles.
  auto stored = store_profile(state.db, api_url, redeemed->id, redeemed->owner_email, redeemed->owner_display_name,
                              redeemed->connection_token, "", false);
  if (!stored) return std::unexpected(failure("store profile: " + stored.error()));
  // The profile stays stored when this fails, so a later activate_cloud can use it without a new
  // code.
  if (auto activated = activate_cloud(state); !activated) return std::unexpected(std::move(activated.error()));
  return bot_id;
}

}  // namespace vexo::server::codes
