/*
 * Reports, opens, makes and removes the link to the cloud account. Two sources feed it: the
 * profiles stored in the database and the live communication manager, which may be absent. The
 * word "connected" therefore differs by route: status asks the manager for a live link, while
 * account only asks whether a usable profile exists. Disconnecting has to touch both sources, the
 * rows first and then the running plugin.
 */
#include "server/handlers/corvanet/account.hpp"

#include "auth/cloud_credentials.hpp"
#include "comm/comm_manager.hpp"
#include "comm/corvanet/corvanet_plugin.hpp"
#include "common/log.hpp"
#include "config/defaults.hpp"
#include "db/queries/provider_profiles.hpp"
#include "server/codes/activate_cloud.hpp"
#include "server/codes/cloud_profile.hpp"

namespace vexo::server::handlers::corvanet {

namespace {

constexpr std::string_view kAccountTarget = "vexo_server::handlers::corvanet";

std::vector<db::queries::AuthProfile> usable_profiles(const AppState& state) {
  auto listed = auth::cloud_credentials::usable_profiles(state.db);
  // A failed database read counts as no profiles, so the routes show a signed-out account instead
  // of an error.
  return listed ? std::move(*listed) : std::vector<db::queries::AuthProfile>{};
}

// The metadata members that are texts; metadata that is no object of texts has none.
std::map<std::string, std::string> metadata_texts(const std::optional<std::string>& metadata) {
  std::map<std::string, std::string> out;
  if (!metadata) return out;
  // With exceptions switched off, malformed text comes back as a discarded value, which the next
  // line tests.
  const auto parsed = nlohmann::json::parse(*metadata, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return out;
  for (const auto& [key, value] : parsed.items()) {
    // One member of another type discards them all: {"email":"x","n":1} yields an empty map, not
    // just the email.
    if (!value.is_string()) return {};
    out[key] = value.get<std::string>();
  }
  return out;
}

std::shared_ptr<comm::corvanet::CorvanetPlugin> cloud_plugin(const AppState& state) {
  if (!state.comms) return nullptr;
  // The cast gives null when no such plugin is registered or it has another type, so callers must
  // test the result.
  return std::dynamic_pointer_cast<comm::corvanet::CorvanetPlugin>(state.comms->plugin("corvanet"));
}

}  // namespace

nlohmann::json status(const AppState& state) {
  return {{"apiServer", state.config.corvanet.api_url},
          {"authenticated", !usable_profiles(state).empty()},
          {"botId", config::defaults::read_bot_id().value_or("")},
          {"connected", state.comms && state.comms->is_connected()}};
}

nlohmann::ordered_json account(const AppState& state) {
  const auto profiles = usable_profiles(state);
  nlohmann::ordered_json out;
  out["connected"] = !profiles.empty();
  if (profiles.empty()) {
    out["quorlProvider"] = false;
    return out;
  }
  // The first usable profile alone supplies the account's details; further ones are not looked at.
  const auto metadata = metadata_texts(profiles.front().metadata);
  const auto member = [&](const std::string& key) { return metadata.find(key); };
  // The flag is stored as text, so only the exact string "true" turns it on.
  out["quorlProvider"] = member("quorl_provider") != metadata.end() && member("quorl_provider")->second == "true";
  out["profileId"] = profiles.front().id;
  for (const auto& [key, name] :
       {std::pair{"owner_id", "ownerId"}, {"email", "email"}, {"display_name", "displayName"}}) {
    if (const auto found = member(key); found != metadata.end()) out[name] = found->second;
  }
  // The plan comes from the gateway's last AUTH_OK; until one named it the account is on "free".
  const auto plugin = cloud_plugin(state);
  const std::string plan = plugin ? plugin->plan() : std::string();
  if (!plan.empty() && plan != "free") out["plan"] = plan;
  return out;
}

nlohmann::json disconnect_account(const AppState& state) {
  // Every cloud row goes, cooling down or switched off included: a sign-out that left one would bring the
  // link back at the next start.
  if (auto all = db::queries::list_auth_profiles(state.db)) {
    for (const auto& profile : *all) {
      if (profile.provider != "corvanet") continue;
      if (auto deleted = db::queries::delete_auth_profile(state.db, profile.id); !deleted) {
        // A failed delete is logged and the loop goes on, so one stubborn row does not keep the
        // others.
        VLOG_WARN(kAccountTarget, "Failed to delete Corvanet profile " + profile.id + ": " + deleted.error().message());
      }
    }
  }
  if (state.comms) {
    // The result is dropped on purpose: the answer is the same whether or not a link was up.
    if (const auto plugin = state.comms->plugin("corvanet")) (void)plugin->disconnect();
  }
  return {{"message", "Disconnected from Corvanet"}};
}

std::expected<nlohmann::json, common::AppError> connect(const AppState& state, std::string_view code) {
  auto bot_id = codes::connect_with_code(state, code);
  if (!bot_id) return std::unexpected(std::move(bot_id.error()));
  return nlohmann::json{{"botId", *bot_id}, {"connected", true}};
}

nlohmann::json open(const AppState& state, platform::UrlOpener& opener) {
  (void)platform::open_web_url(opener, codes::web_base_url(state.config.corvanet.api_url));
  return {{"ok", true}};
}

}  // namespace vexo::server::handlers::corvanet
