#pragma once
// Role workers: while a role is active its automations are in effect. Schedule bindings become cron jobs,
// heartbeat bindings run their inline workflow every interval (optionally only inside a daily window) and
// announce each start, event bindings become subscriptions of the event dispatcher. The manager keeps at most
// one worker per role; stopping a worker undoes all of it.
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/clock.hpp"
#include "common/periodic_timer.hpp"
#include "db/pool.hpp"
#include "workflow/events.hpp"
#include "workflow/manager.hpp"

namespace vexo::agent::orchestration {

// A local time of day: seconds since midnight and the sub-second part.
struct TimeOfDay {
  std::uint32_t seconds = 0;
  std::uint32_t nanos = 0;
  auto operator<=>(const TimeOfDay&) const = default;
};

struct HeartbeatSchedule {
  std::uint64_t interval = 0;  // seconds, never 0
  std::optional<std::pair<TimeOfDay, TimeOfDay>> window;
};

namespace role_worker {

// "HH:MM" (hour 0-23, minute 0-59, nothing after the minutes).
std::expected<TimeOfDay, std::string> parse_time_of_day(std::string_view text);
// "30m", "1h30m", "90s", "45" (minutes); other characters drop the number before them. 0 means invalid,
// also for a total that does not fit 64 bits.
std::uint64_t parse_interval(std::string_view text);
// "<interval>[|HH:MM-HH:MM]"; a malformed window is none.
HeartbeatSchedule parse_heartbeat_config(std::string_view text);
// Inside the window, both bounds included; a window whose start is after its end runs through midnight.
bool in_window(const std::pair<TimeOfDay, TimeOfDay>& window, TimeOfDay now);
// The role's name lower-cased with blanks as "-", ".", then the emit value: "Sales Team" + "lead_found" gives
// "sales-team.lead_found".
std::string emit_source(std::string_view name, std::string_view emit);

}  // namespace role_worker

// What a worker reads of one binding in the role's configuration.
struct RoleBinding {
  bool has_activities = false;
  std::optional<std::string> emit{};
  std::string inline_workflow;  // the binding's inline workflow definition (JSON text)
};
// Reads a role's front matter into its bindings by name, or an error text.
using RoleConfigReader =
    std::function<std::expected<std::map<std::string, RoleBinding>, std::string>(std::string_view frontmatter)>;

struct RoleWorkerServices {
  db::DbPool db;
  std::shared_ptr<workflow::WorkflowManager> workflows{};
  std::shared_ptr<workflow::EventSubscriptions> subscriptions{};
  RoleConfigReader read_config{};
  std::function<void(std::string_view title, std::string_view body)> notify;
  common::Clock* clock = nullptr;              // times the heartbeats; null: the system clock
  std::function<TimeOfDay()> local_time = {};  // empty: the machine's local time of day
};

class RoleWorker {
 public:
  // Registers the role's automations from its binding rows (inactive ones left out) and configuration;
  // never fails: every problem is logged and the rest is set up.
  static std::unique_ptr<RoleWorker> start(std::string role_id, std::string name,
                                           std::shared_ptr<const RoleWorkerServices> services);
  // Ends the heartbeats (a run start under way finishes first), deletes the role's cron jobs, cancels its
  // workflow runs and removes its subscriptions, all before returning.
  void stop();
  ~RoleWorker();

  // One heartbeat: inside the window, starts the run and announces the outcome.
  static void heartbeat_tick(const RoleWorkerServices& services, const std::string& role_id, const std::string& binding,
                             const std::string& definition, const nlohmann::json& inputs,
                             const std::optional<std::string>& emit, const HeartbeatSchedule& schedule);

 private:
  RoleWorker(std::string role_id, std::string name, std::shared_ptr<const RoleWorkerServices> services);

  const std::string role_id_;
  const std::string name_;
  const std::shared_ptr<const RoleWorkerServices> services_;
  std::stop_source cancel_;
  std::vector<std::unique_ptr<common::PeriodicTimer>> heartbeats_;
  bool stopped_ = false;
};

class RoleWorkerManager {
 public:
  explicit RoleWorkerManager(RoleWorkerServices services);
  // Stops the role's worker if it has one, then starts a new one. Calls are serialised, so two restarts of a
  // role leave one worker.
  void restart_role(const std::string& role_id, const std::string& name);
  // Restarts the role's worker only when it has one, so that it reads the role's bindings again.
  void restart_running(const std::string& role_id, const std::string& name);
  // Stops and forgets the role's worker; nothing without one.
  void stop_role(const std::string& role_id);
  std::size_t size() const;

 private:
  const std::shared_ptr<const RoleWorkerServices> services_;
  mutable std::mutex mutex_;
  std::map<std::string, std::unique_ptr<RoleWorker>> workers_;
};

}  // namespace vexo::agent::orchestration
