#pragma once
// The routes through which the web UI sees and manages the link to the cloud account: its status, the stored
// account, removing it, connecting with a connection code, and opening the cloud's web site.
#include <expected>
#include <nlohmann/json.hpp>
#include <string_view>

#include "common/error.hpp"
#include "platform/url_opener.hpp"
#include "server/app_state.hpp"

namespace vexo::server::handlers::corvanet {

// GET /corvanet/status: {"apiServer", "authenticated" (a usable cloud profile), "botId", "connected" (live link)}.
nlohmann::json status(const AppState& state);
// GET /corvanet/account: {"connected", "quorlProvider"} and, with a usable profile, profileId, ownerId, email,
// displayName and a plan other than "free".
nlohmann::ordered_json account(const AppState& state);
// DELETE /corvanet/account: removes every cloud profile, whatever its state, and disconnects the gateway.
nlohmann::json disconnect_account(const AppState& state);
// POST /corvanet/connect with the code of its body: {"botId", "connected": true}, or the connection's error.
std::expected<nlohmann::json, common::AppError> connect(const AppState& state, std::string_view code);
// GET /corvanet/open: hands the cloud's web address (derived from the API URL) to the opener; {"ok": true}
// whether or not that worked.
nlohmann::json open(const AppState& state, platform::UrlOpener& opener);

}  // namespace vexo::server::handlers::corvanet
