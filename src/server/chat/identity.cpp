/*
 * Settles which identity the installation uses and records that it is set up. The identity file is
 * the authority: the database copy is consulted only when the file gives no identity, and is
 * written from the file otherwise. Settling has to come first, since mirroring and marking both do
 * nothing while no identity can be read.
 */
#include "server/chat/identity.hpp"

#include <optional>
#include <string>

#include "common/log.hpp"
#include "common/random.hpp"
#include "config/defaults.hpp"
#include "db/queries/settings.hpp"

namespace vexo::server {

namespace {

constexpr std::string_view kIdentityTarget = "vexo_server";
constexpr std::size_t kIdentityLength = 36;

}  // namespace

std::string identity_for_log(std::string_view id) {
  constexpr std::size_t kShown = 8;
  // An identity of up to eight bytes is returned whole and without the ellipsis; "0123456789"
  // becomes "01234567…".
  if (id.size() <= kShown) return std::string(id);
  return std::string(id.substr(0, kShown)) + "…";
}

std::expected<void, common::AppError> settle_bot_id(const db::DbPool& pool) {
  if (config::defaults::read_bot_id()) return {};

  std::optional<std::string> stored;
  // A failed lookup is treated like a missing setting, so it leads to a new identity below rather
  // than to an error.
  if (auto setting = db::queries::get_plugin_setting(pool, kIdentityPlugin, kIdentityKey); setting) {
    stored = std::move(*setting);
  }
  if (stored && stored->size() == kIdentityLength) {
    if (auto written = config::defaults::write_bot_id(*stored); !written) return written;
    VLOG_INFO(kIdentityTarget, "migrated bot_id from database", {{"bot_id", identity_for_log(*stored)}});
    return {};
  }
  const std::string fresh = common::random::uuid_v4();
  if (auto written = config::defaults::write_bot_id(fresh); !written) return written;
  VLOG_INFO(kIdentityTarget, "generated new bot_id", {{"bot_id", identity_for_log(fresh)}});
  return {};
}

void mirror_bot_id(const db::DbPool& pool) {
  const auto id = config::defaults::read_bot_id();
  if (!id) return;
  (void)db::queries::set_plugin_setting(pool, kIdentityPlugin, kIdentityKey, *id);
}

void mark_setup_when_ready() {
  const auto complete = config::defaults::is_setup_complete();
  // Only a definite yes ends here; when the check itself fails, the marker is attempted anyway.
  if (complete && *complete) return;
  if (!config::defaults::read_bot_id()) return;
  if (auto marked = config::defaults::mark_setup_complete(); !marked) {
    VLOG_WARN(kIdentityTarget, "failed to mark setup complete: " + marked.error().message());
    return;
  }
  VLOG_INFO(kIdentityTarget, "setup marked complete (DB ready + bot_id exists)");
}

}  // namespace vexo::server
