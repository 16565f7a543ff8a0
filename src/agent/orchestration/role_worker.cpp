/*
 * Turns a role's stored bindings into running automations and takes them down again. Starting a
 * worker joins two sources by binding name, the database rows and the parsed front matter, then
 * registers triggers, timers and event subscriptions. Each heartbeat timer calls heartbeat_tick,
 * which checks the daily window, starts the inline workflow and notifies the user. Teardown works
 * by role id, not by worker, so an old worker must be stopped before its successor starts; the
 * manager keeps that order under its mutex.
 */
#include "agent/orchestration/role_worker.hpp"

#include <ctime>

#include "common/log.hpp"
#include "common/text.hpp"
#include "db/queries/roles.hpp"
#include "workflow/triggers.hpp"

namespace vexo::agent::orchestration {

namespace {

constexpr std::string_view kRoleWorkerTarget = "vexo_agent::role_worker";

// Uses the machine's time zone and whole seconds. localtime_r writes to the caller's struct, so
// simultaneous calls share no buffer.
TimeOfDay role_worker_local_time(const common::Clock& clock) {
  const std::time_t now = static_cast<std::time_t>(clock.now_unix_seconds());
  std::tm local{};
  localtime_r(&now, &local);
  return TimeOfDay{static_cast<std::uint32_t>(local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec), 0};
}

nlohmann::json role_worker_inputs(const db::queries::RoleWorkflowRow& row) {
  if (!row.inputs) return nullptr;
  // The last argument turns exceptions off, so malformed JSON comes back as a discarded value and
  // ends up as null, just like a binding without inputs.
  auto parsed = nlohmann::json::parse(*row.inputs, nullptr, false);
  return parsed.is_discarded() ? nlohmann::json(nullptr) : parsed;
}

// An event binding's inputs: an object even when the binding has none, since the dispatcher adds the event's
// source, payload and origin to objects only.
nlohmann::json role_worker_event_inputs(const db::queries::RoleWorkflowRow& row) {
  auto inputs = role_worker_inputs(row);
  return inputs.is_null() ? nlohmann::json::object() : inputs;
}

std::string role_worker_window_text(const HeartbeatSchedule& schedule) {
  if (!schedule.window) return "none";
  const auto text = [](TimeOfDay t) {
    const auto two = [](std::uint32_t n) { return (n < 10 ? "0" : "") + std::to_string(n); };
    // Used for the log, so seconds are dropped: 34200 gives 34200 / 3600 = 9 and 34200 / 60 % 60 =
    // 30, printed as "09:30".
    return two(t.seconds / 3600) + ":" + two(t.seconds / 60 % 60);
  };
  return text(schedule.window->first) + "-" + text(schedule.window->second);
}

std::vector<std::string_view> role_worker_sources(std::string_view config) {
  std::vector<std::string_view> sources;
  std::size_t start = 0;
  // Blank entries are skipped, so "a, ,b" gives "a" and "b". The last piece sets start to one past
  // the size, which ends the loop; an empty text gives no sources.
  while (start <= config.size()) {
    auto end = config.find(',', start);
    if (end == std::string_view::npos) end = config.size();
    const auto source = common::text::trim(config.substr(start, end - start));
    if (!source.empty()) sources.push_back(source);
    start = end + 1;
  }
  return sources;
}

}  // namespace

RoleWorker::RoleWorker(std::string role_id, std::string name, std::shared_ptr<const RoleWorkerServices> services)
    : role_id_(std::move(role_id)), name_(std::move(name)), services_(std::move(services)) {}

// Calling stop again does nothing, so destroying a worker that was stopped by hand does not repeat
// the teardown.
RoleWorker::~RoleWorker() { stop(); }

std::unique_ptr<RoleWorker> RoleWorker::start(std::string role_id, std::string name,
                                              std::shared_ptr<const RoleWorkerServices> services) {
  // The constructor is private, so std::make_unique could not call it.
  std::unique_ptr<RoleWorker> worker(new RoleWorker(std::move(role_id), std::move(name), std::move(services)));
  const RoleWorkerServices& s = *worker->services_;
  const std::string& role = worker->role_id_;

  auto rows = db::queries::list_role_workflows(s.db, role);
  if (!rows) {
    VLOG_WARN(kRoleWorkerTarget, "failed to load role workflow bindings",
              {{"role", role}, {"error", rows.error().message()}});
    // The worker is returned with nothing registered. The manager still stores it, so a later
    // restart_running finds it and can try again.
    return worker;
  }
  // Stays empty when the role cannot be read or parsed. Heartbeat bindings are then skipped for
  // lack of a definition, while event bindings are still subscribed, without an inline definition
  // or emit source.
  std::map<std::string, RoleBinding> config;
  auto row = db::queries::get_role(s.db, role);
  if (!row) {
    VLOG_WARN(kRoleWorkerTarget, "failed to load role from DB", {{"role", role}, {"error", row.error().message()}});
  } else if (!*row) {
    VLOG_WARN(kRoleWorkerTarget, "role not found in DB", {{"role", role}});
  } else if (auto parsed = s.read_config((*row)->frontmatter); !parsed) {
    VLOG_WARN(kRoleWorkerTarget, "failed to parse role config frontmatter",
              {{"role", role}, {"error", parsed.error()}});
  } else {
    config = std::move(*parsed);
  }

  // A binding switched off in the roles settings stays off until it is switched on again.
  std::vector<db::queries::RoleWorkflowRow> active;
  for (const auto& binding : *rows) {
    if (binding.is_active != 0) active.push_back(binding);
  }
  // Receives the active rows of every trigger type, not just the scheduled ones.
  workflow::triggers::register_role_trigger(role, active, s.db);
  // Subscriptions made for the role elsewhere (at its creation) give way to the worker's own, so that one
  // event runs a binding once.
  s.subscriptions->unsubscribe_role(role);

  common::Clock& clock = s.clock ? *s.clock : common::SystemClock::instance();
  for (const auto& binding : active) {
    const auto found = config.find(binding.binding_name);
    const RoleBinding* settings = found == config.end() ? nullptr : &found->second;
    const std::optional<std::string> emit =
        settings && settings->emit ? std::optional(role_worker::emit_source(worker->name_, *settings->emit))
                                   : std::nullopt;
    if (binding.trigger_type == "heartbeat") {
      const HeartbeatSchedule schedule = role_worker::parse_heartbeat_config(binding.trigger_config);
      // Zero stands for an unreadable interval as well as one too large for 64 bits. It must not
      // reach the timer, whose period it would be.
      if (schedule.interval == 0) {
        VLOG_WARN(kRoleWorkerTarget, "invalid heartbeat config, skipping",
                  {{"role", role}, {"binding", binding.binding_name}, {"config", binding.trigger_config}});
        continue;
      }
      if (!settings || !settings->has_activities) {
        VLOG_WARN(kRoleWorkerTarget, "no inline activities found, skipping heartbeat",
                  {{"role", role}, {"binding", binding.binding_name}});
        continue;
      }
      // The first beat comes one interval after the start, never at once; missed beats follow back to back.
      const auto interval = std::chrono::seconds(schedule.interval);
      // The callback owns copies of all it needs and a share of the services, and holds no pointer
      // to the worker. The stop token lets stop end all of the worker's timers with one request.
      worker->heartbeats_.push_back(std::make_unique<common::PeriodicTimer>(
          clock, interval, interval,
          [services = worker->services_, role, name = binding.binding_name, definition = settings->inline_workflow,
           inputs = role_worker_inputs(binding), emit,
           schedule] { heartbeat_tick(*services, role, name, definition, inputs, emit, schedule); },
          worker->cancel_.get_token(), common::MissedTicks::CatchUp));
      VLOG_INFO(kRoleWorkerTarget, "started heartbeat trigger",
                {{"role", role},
                 {"binding", binding.binding_name},
                 {"interval", schedule.interval},
                 {"window", role_worker_window_text(schedule)}});
    } else if (binding.trigger_type == "event") {
      // Each source gets a subscription of its own, so "a,b" makes the same binding react to
      // either event. A list with no names subscribes to nothing.
      for (const auto source : role_worker_sources(binding.trigger_config)) {
        s.subscriptions->subscribe_binding(workflow::EventSubscription{
            .source = std::string(source),
            .role = role,
            .binding = binding.binding_name,
            .definition =
                settings && settings->has_activities ? std::optional(settings->inline_workflow) : std::nullopt,
            .emit = emit,
            .inputs = role_worker_event_inputs(binding)});
      }
    } else if (binding.trigger_type != "manual" && binding.trigger_type != "schedule") {
      // The two types excluded above need no timer or subscription here, so only an unknown type
      // is reported.
      VLOG_WARN(kRoleWorkerTarget, "unknown trigger type",
                {{"role", role}, {"binding", binding.binding_name}, {"trigger_type", binding.trigger_type}});
    }
  }
  // The logged count covers all loaded rows, including those switched off or skipped.
  VLOG_INFO(kRoleWorkerTarget, "role worker started",
            {{"role", role}, {"name", worker->name_}, {"bindings", static_cast<std::uint64_t>(rows->size())}});
  return worker;
}

// The flag is a plain bool, so two calls must not overlap; the manager's methods make theirs while
// holding its mutex.
void RoleWorker::stop() {
  if (stopped_) return;
  stopped_ = true;
  // Asked for before the timers are destroyed, so that all of them see the request before the
  // first one is waited for.
  cancel_.request_stop();
  heartbeats_.clear();  // waits for a run start under way
  workflow::triggers::unregister_role_triggers(role_id_, services_->db);
  // Comes after the timers are gone, so no heartbeat can start another run once the role's runs
  // have been cancelled.
  services_->workflows->cancel_role_runs(role_id_);
  services_->subscriptions->unsubscribe_role(role_id_);
  VLOG_INFO(kRoleWorkerTarget, "role worker stopped", {{"role", role_id_}});
}

void RoleWorker::heartbeat_tick(const RoleWorkerServices& services, const std::string& role_id,
                                const std::string& binding, const std::string& definition, const nlohmann::json& inputs,
                                const std::optional<std::string>& emit, const HeartbeatSchedule& schedule) {
  if (schedule.window) {
    // An injected time source wins over the clock, so the window can be set apart from the timer
    // that drives the beats.
    const TimeOfDay now =
        services.local_time
            ? services.local_time()
            : role_worker_local_time(services.clock ? *services.clock : common::SystemClock::instance());
    // A beat outside the window passes without a log line or a notification, and the timer keeps
    // going.
    if (!role_worker::in_window(*schedule.window, now)) return;
  }
  auto run = services.workflows->run_inline(definition, inputs, "heartbeat", role_id, emit, tools::Origin::System);
  if (run) {
    VLOG_INFO(kRoleWorkerTarget, "heartbeat triggered inline workflow",
              {{"role", role_id}, {"binding", binding}, {"run_id", *run}});
    services.notify("Vexo", "Heartbeat: " + binding);
  } else {
    VLOG_WARN(kRoleWorkerTarget, "heartbeat inline workflow run failed",
              {{"role", role_id}, {"binding", binding}, {"error", run.error()}});
    services.notify("Vexo", binding + " failed: " + run.error());
  }
}

RoleWorkerManager::RoleWorkerManager(RoleWorkerServices services)
    : services_(std::make_shared<const RoleWorkerServices>(std::move(services))) {}

void RoleWorkerManager::restart_role(const std::string& role_id, const std::string& name) {
  // Held through the whole stop and start, which includes waiting for a heartbeat under way. Code
  // run by a heartbeat must therefore not call the manager, or the two would wait for each other.
  std::lock_guard lock(mutex_);
  if (auto found = workers_.find(role_id); found != workers_.end()) {
    // The old worker must be gone first: its teardown removes everything under the role id and
    // would otherwise take the new worker's registrations with it.
    found->second->stop();
    workers_.erase(found);
  }
  workers_.insert_or_assign(role_id, RoleWorker::start(role_id, name, services_));
}

void RoleWorkerManager::restart_running(const std::string& role_id, const std::string& name) {
  std::lock_guard lock(mutex_);
  const auto found = workers_.find(role_id);
  // A role without a worker stays without one, unlike in restart_role.
  if (found == workers_.end()) return;
  // The explicit stop matters because the assignment below runs start before it destroys the old
  // worker. Without it, that worker's destructor would undo the new registrations; now the
  // destructor finds it already stopped.
  found->second->stop();
  found->second = RoleWorker::start(role_id, name, services_);
}

void RoleWorkerManager::stop_role(const std::string& role_id) {
  std::lock_guard lock(mutex_);
  if (auto found = workers_.find(role_id); found != workers_.end()) {
    found->second->stop();
    workers_.erase(found);
  }
}

std::size_t RoleWorkerManager::size() const {
  std::lock_guard lock(mutex_);
  return workers_.size();
}

}  // namespace vexo::agent::orchestration
