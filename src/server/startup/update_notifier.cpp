/*
 * Carries a release from discovery to a staged file. A checker thread calls back with each update
 * it finds; the callback announces it to the UI and may start a detached task that downloads,
 * verifies and stages it. The tasks share the hub and the slot, and the slot's mutex settles which
 * of several finished downloads stays.
 */
#include "server/startup/update_notifier.hpp"

#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "common/log.hpp"
#include "db/queries/settings.hpp"
#include "updater/background_checker.hpp"
#include "updater/download.hpp"
#include "updater/verify.hpp"
#include "updater/version.hpp"

namespace vexo::server {

namespace {

constexpr std::string_view kNotifierTarget = "vexo_server";

// A failed query and a missing row both count as enabled; only a stored 0 turns updates off.
bool auto_update_enabled(const db::DbPool& db) {
  auto settings = db::queries::get_settings(db);
  if (!settings || !*settings) return true;
  return (*settings)->auto_update != 0;
}

// The checker and the thread that runs it; stopping the thread ends the checker at its next wait.
struct RunningChecker {
  // Members are destroyed in reverse order, so the thread is stopped and joined before the checker
  // it points to goes away.
  updater::BackgroundChecker checker;
  std::jthread thread;
};

}  // namespace

void emit_update_progress(ClientHub& hub, std::uint64_t downloaded, std::uint64_t total) {
  // Multiplying first keeps the integer division useful: 50 of 200 gives 5000 / 200 = 25, where 50
  // / 200 would give 0.
  const std::uint64_t percent = total == 0 ? 0 : downloaded * 100 / total;
  hub.send("update_progress", {{"downloaded", downloaded}, {"total", total}, {"percent", percent}});
}

bool stage_update(UpdateSlot& slot, PendingUpdate update) {
  std::lock_guard lock(slot.mutex);
  // Comparison and assignment happen under one lock, so two downloads that finish together cannot
  // leave the older one staged.
  if (slot.update && updater::is_newer_version(slot.update->version, update.version)) return false;
  slot.update = std::move(update);
  return true;
}

// The parameters are taken by value because the task runs detached and may outlive the caller's
// objects.
void run_update_task(std::string version, std::shared_ptr<ClientHub> hub, std::shared_ptr<ClientHub> progress_hub,
                     std::shared_ptr<UpdateSlot> slot, updater::ReleaseServer release_server) {
  const updater::DownloadProgress progress = [progress_hub](std::uint64_t downloaded, std::uint64_t total) {
    emit_update_progress(*progress_hub, downloaded, total);
  };
  auto path = updater::download_update(version, progress, release_server);
  if (!path) {
    hub->send("update_error", {{"error", path.error().message()}});
    return;
  }
  auto digest = updater::verify_checksum(*path, version, release_server);
  if (!digest) {
    VLOG_ERROR(kNotifierTarget, "update checksum verification failed: " + digest.error().message());
    std::error_code ignored;
    // The error_code overload does not throw; an exception leaving a detached thread would end the
    // process.
    std::filesystem::remove(*path, ignored);
    hub->send("update_error", {{"error", digest.error().message()}});
    return;
  }
  // The path is copied, not moved, since the branch below still needs it to delete a dropped file.
  if (!stage_update(*slot, PendingUpdate{*path, version, *digest})) {
    VLOG_INFO(kNotifierTarget, "a newer update is staged already; dropping " + version);
    std::error_code ignored;
    std::filesystem::remove(*path, ignored);
    return;
  }
  hub->send("update_ready", {{"version", version}});
}

void notify_update_available(const UpdateServices& services, updater::UpdateCheck check) {
  // Read anew for each announcement, so a changed setting counts without a restart.
  const bool enabled = auto_update_enabled(services.db);
  services.hub->send("update_available", {{"latestVersion", check.latest_version},
                                          {"currentVersion", check.current_version},
                                          {"installMethod", updater::install_method_text(check.install_method)},
                                          {"canAutoUpdate", check.can_auto_update},
                                          {"autoUpdateEnabled", enabled}});
  if (!check.can_auto_update || !enabled) return;
  std::thread(run_update_task, check.latest_version, services.hub, services.hub, services.slot, services.release_server)
      .detach();
}

std::shared_ptr<void> start_update_checker(UpdateServices services, std::string current_version, common::Clock& clock) {
  auto running = std::make_shared<RunningChecker>();
  running->checker.current_version = std::move(current_version);
  // Has to come before the next statement, which moves services into the callback.
  running->checker.server = services.release_server;
  running->checker.on_update = [services = std::move(services)](updater::UpdateCheck check) {
    notify_update_available(services, std::move(check));
  };
  // Started last, once the fields it reads are set. It captures a plain pointer: a shared_ptr held
  // by the thread's own callable would keep the handle's object from being released. The clock is
  // captured by reference and must outlive the thread.
  running->thread = std::jthread([checker = &running->checker, &clock](std::stop_token stop) {
    updater::run_background_checker(*checker, stop, clock);
  });
  // The shared_ptr<void> remembers how to destroy a RunningChecker, so dropping the last copy
  // still stops and joins the thread.
  return running;
}

}  // namespace vexo::server
