/*
 * Decides which entities are due for a heartbeat and hands each one to a dispatch function as a
 * chat request. A tick reads settings and rows, adds the main agent when the store did not list
 * it, then filters by interval, daily window and text before firing. Intervals are measured on the
 * steady clock against an in-memory map, while windows use local wall time. A periodic timer
 * drives the ticks, and a mutex keeps two passes from firing over the same map at once.
 */
#include "server/heartbeat/heartbeat.hpp"

#include <date/tz.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <vector>

#include "common/log.hpp"
#include "db/queries/entity_config.hpp"
#include "server/chat/entity_config.hpp"

namespace vexo::server::heartbeat {

namespace {

constexpr std::string_view kTarget = "vexo_server::heartbeat";

bool is_main(const db::queries::EntityConfig& row) { return row.entity_type == "main" && row.entity_id == "main"; }

// An empty text counts as blank too, since the search then finds nothing.
bool blank(std::string_view text) { return text.find_first_not_of(" \t\r\n\f\v") == std::string_view::npos; }

// Without a zone the instant is read as UTC. For 34259 seconds after midnight the cast drops the
// odd seconds and leaves 570 minutes, giving "09:30". An inclusive window end of 09:30 therefore
// lasts until 09:30:59.
std::string local_hour_minute(std::int64_t unix_seconds, const date::time_zone* zone) {
  const date::sys_seconds instant{std::chrono::seconds(unix_seconds)};
  const auto local = zone ? zone->to_local(instant) : date::local_seconds(instant.time_since_epoch());
  const auto since_midnight = local - date::floor<date::days>(local);
  const auto minutes = std::chrono::duration_cast<std::chrono::minutes>(since_midnight).count();
  char text[8];
  std::snprintf(text, sizeof text, "%02d:%02d", static_cast<int>(minutes / 60), static_cast<int>(minutes % 60));
  return text;
}

}  // namespace

// Comparing texts works because hours and minutes are zero-padded. With a window from 22:00 to
// 06:00, 23:30 passes by the start and 05:00 by the end, while 12:00 fails both tests.
bool inside_window(std::string_view now, std::string_view start, std::string_view end) {
  if (start <= end) return start <= now && now <= end;
  return now >= start || now <= end;
}

Heartbeat::Heartbeat(db::DbPool pool, Dispatch dispatch, common::Clock& clock, common::zone::ZoneRef zone)
    : pool_(std::move(pool)), dispatch_(std::move(dispatch)), clock_(clock), zone_(zone) {}

std::expected<void, std::string> Heartbeat::tick() {
  auto defaults = gather_entity_defaults(pool_);
  if (!defaults) return std::unexpected(defaults.error().message());
  auto rows = db::queries::list_heartbeat_entity_configs(pool_);
  if (!rows) return std::unexpected(rows.error().message());
  auto main_row = db::queries::get_entity_config(pool_, "main", "main");
  if (!main_row) return std::unexpected(main_row.error().message());

  // The main agent fires from the settings' interval alone unless its own row switches it off.
  const bool listed = std::any_of(rows->begin(), rows->end(), is_main);
  // Only a stored 0 switches the main agent off; a missing row does not.
  const bool switched_off = *main_row && (*main_row)->heartbeat_enabled == 0;
  if (!listed && defaults->heartbeat_interval_minutes > 0 && !switched_off) {
    db::queries::EntityConfig fallback;
    fallback.entity_type = "main";
    fallback.entity_id = "main";
    // The main agent's own row is used when there is one, so its other settings still apply. Being
    // appended, it comes after the listed entities.
    rows->push_back(*main_row ? **main_row : fallback);
  }

  // Read before the lock is taken, so a tick that had to wait may hold a time older than one the
  // previous tick has just stored.
  const auto now = clock_.steady_now();
  std::lock_guard lock(mutex_);
  for (const auto& row : *rows) {
    const auto entity = EntityConfig::resolve(row.entity_type, row.entity_id, row, defaults->heartbeat_interval_minutes,
                                              defaults->permissions, defaults->heartbeat_content);
    if (!entity.heartbeat_enabled || entity.heartbeat_interval_minutes <= 0) continue;
    const std::string key = row.entity_type + "-" + row.entity_id;
    // An entity without an entry has not fired since this object was created and is due at once.
    if (const auto fired = last_fired_.find(key); fired != last_fired_.end()) {
      // A stored time later than now counts as no time elapsed, which makes a tick that waited for
      // the lock skip the entity instead of working with a negative duration.
      const auto elapsed = now > fired->second ? now - fired->second : common::Clock::Duration::zero();
      if (elapsed < std::chrono::minutes(entity.heartbeat_interval_minutes)) continue;
    }
    // Being outside the window leaves last_fired_ untouched, so the entity stays due and fires on
    // the first tick inside the window.
    if (entity.heartbeat_window) {
      const auto local_now = local_hour_minute(clock_.now_unix_seconds(), zone_.get());
      if (!inside_window(local_now, entity.heartbeat_window->start, entity.heartbeat_window->end)) {
        VLOG_DEBUG(kTarget, "heartbeat outside time window, skipping", {{"entity", key}});
        continue;
      }
    }
    if (blank(entity.heartbeat_content)) continue;

    VLOG_INFO(kTarget, "firing heartbeat", {{"entity", key}});
    chat_dispatch::DispatchRequest request;
    // Built from type and id, so all firings of one entity share a session: the main agent uses
    // "heartbeat-main-main".
    request.session_id = "heartbeat-" + key;
    request.prompt = entity.heartbeat_content;
    request.channel = "heartbeat";
    request.role_id = row.entity_type == "role" ? row.entity_id : std::string();
    request.lane = "heartbeat";
    request.context = entity;
    request.origin = tools::Origin::System;
    // Called with the mutex held, so a dispatch function must not call tick on the same object:
    // the mutex is not recursive. A slow dispatch also delays the entities after it.
    dispatch_(std::move(request));
    last_fired_.insert_or_assign(key, now);
  }
  return {};
}

// The callback holds its own shared pointer to the heartbeat. It is copied from heartbeat_, which
// therefore has to stay declared before timer_, because members are initialised in declaration
// order.
HeartbeatLoop::HeartbeatLoop(std::shared_ptr<Heartbeat> heartbeat, common::Clock& clock)
    : heartbeat_(std::move(heartbeat)),
      timer_(
          clock, std::chrono::seconds(15), std::chrono::seconds(60),
          [heartbeat = heartbeat_] {
            if (auto ticked = heartbeat->tick(); !ticked) {
              VLOG_WARN(kTarget, "heartbeat tick error: " + ticked.error());
            }
          },
          {}, common::MissedTicks::CatchUp) {}

std::unique_ptr<HeartbeatLoop> start(std::shared_ptr<const AppState> state, common::zone::ZoneRef zone) {
  auto& clock = common::SystemClock::instance();
  // Capturing the shared pointer keeps the application state alive for as long as the heartbeat
  // can still fire.
  auto dispatch = [state](chat_dispatch::DispatchRequest request) {
    chat_dispatch::dispatch(*state, std::move(request), nullptr);
  };
  auto heartbeat = std::make_shared<Heartbeat>(state->db, std::move(dispatch), clock, zone);
  return std::make_unique<HeartbeatLoop>(std::move(heartbeat), clock);
}

}  // namespace vexo::server::heartbeat
