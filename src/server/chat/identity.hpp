#pragma once
// The installation identity (bot id) at start-up: settled from the bot_id file, else taken over from the
// plugin settings, else generated; mirrored into the plugin settings; and the first-run setup marker written
// once the database and the identity exist.
#include <expected>
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "db/pool.hpp"

namespace vexo::server {

// The plugin and key under which the identity is mirrored in the database.
inline constexpr std::string_view kIdentityPlugin = "corvanet";
inline constexpr std::string_view kIdentityKey = "bot_id";

// The identity as log lines show it: it doubles as the cloud gateway's key, so only its first eight
// characters are written, followed by "…" (an empty identity stays empty).
std::string identity_for_log(std::string_view id);

// Makes sure bot_id holds a valid identity: kept when valid, else the stored plugin setting of exactly 36
// bytes ("migrated bot_id from database"), else a new UUID v4 ("generated new bot_id"). Only a failure to
// write the file is an error.
std::expected<void, common::AppError> settle_bot_id(const db::DbPool& pool);

// Copies the file's identity into the plugin settings; every failure is ignored.
void mirror_bot_id(const db::DbPool& pool);

// Writes the setup marker when it is missing and the identity exists; a failure is logged and start-up goes on.
void mark_setup_when_ready();

}  // namespace vexo::server
