#pragma once
// Turning the stored cloud credentials into a live gateway connection, and connecting this installation to
// the cloud with a connection code. Used by the gateway connect task, the reconnect supervisor, the
// install-code flows and POST /corvanet/connect.
#include <expected>
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "server/app_state.hpp"

namespace vexo::server::codes {

// Reads the bot id ("no bot_id") and the first usable "corvanet" profile ("no Corvanet credentials"), makes
// the "corvanet" plugin active ("set_active: ...") and connects it ("connect: ..."); on success raises
// "settings_updated" {"commEnabled": true}.
std::expected<void, common::AppError> activate_cloud(const AppState& state);

// Redeems the code for a connection token ("redeem failed: ..."), keeps the bot id (a failed write is only
// logged), stores the cloud profile ("store profile: ...") and activates the cloud connection (its texts
// unchanged). The code is passed on as given. Returns the bot id.
std::expected<std::string, common::AppError> connect_with_code(const AppState& state, std::string_view code);

}  // namespace vexo::server::codes
