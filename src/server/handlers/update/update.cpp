/*
 * Answers whether a newer release exists and starts its installation. Applying prefers an update
 * already waiting in the shared slot; otherwise it checks, downloads and verifies one within the
 * request. The installation then runs on a detached thread after a short delay, so the client
 * hears "restarting" before the work begins. Failures up to that point reach the client, later
 * ones only the log.
 */
#include "server/handlers/update/update.hpp"

#include <chrono>
#include <nlohmann/json.hpp>
#include <thread>

#include "common/log.hpp"
#include "common/version.hpp"
#include "server/handlers/common/request.hpp"
#include "updater/download.hpp"
#include "updater/install.hpp"
#include "updater/release_check.hpp"
#include "updater/verify.hpp"

namespace vexo::server::handlers::agent {

namespace {

constexpr std::string_view kInstallTarget = "vexo_server::handlers::agent";
// Time for the answer to leave before the installation starts.
constexpr std::chrono::milliseconds kAnswerHeadStart{500};

middleware::Answer update_failure(const updater::UpdateError& error) {
  return error_answer(common::AppError::message(error.message()));
}

// The digest is returned together with the path because the later installation step needs it
// again; a file that fails verification never becomes a PendingUpdate.
std::expected<PendingUpdate, updater::UpdateError> fetch_verified_update(const updater::ReleaseServer& server,
                                                                         const std::string& version) {
  auto path = updater::download_update(version, {}, server);
  if (!path) return std::unexpected(path.error());
  auto digest = updater::verify_checksum(*path, version, server);
  if (!digest) return std::unexpected(digest.error());
  return PendingUpdate{*path, version, *digest};
}

}  // namespace

void start_installation(PendingUpdate update) {
  // The thread owns its copy of the update, since the request that started it may be over before
  // the delay ends.
  std::thread([update = std::move(update)] {
    std::this_thread::sleep_for(kAnswerHeadStart);
    auto target = updater::running_target();
    // A failed target lookup is put into the same result type, so the one check below logs both
    // kinds of failure.
    auto installed = target ? updater::apply_update(update.path, update.sha256, *target)
                            : std::expected<void, updater::UpdateError>(std::unexpected(target.error()));
    if (!installed) VLOG_ERROR(kInstallTarget, "update apply failed: " + installed.error().message());
  }).detach();
}

middleware::Answer check_update(const updater::ReleaseServer& release_server) {
  auto check = updater::check_for_update(common::kAppVersion, release_server);
  if (!check) return update_failure(check.error());
  return json_answer(updater::update_check_json(*check));
}

middleware::Answer apply_update(const AppState& state, const UpdateApply& apply) {
  std::optional<PendingUpdate> staged;
  {
    std::lock_guard lock(state.update_slot->mutex);
    // Taking the update and emptying the slot happen under one lock, so of two simultaneous calls
    // only one gets the staged update. The lock ends with this block and is not held during a
    // download.
    staged = std::exchange(state.update_slot->update, std::nullopt);
  }
  if (!staged) {
    auto check = updater::check_for_update(common::kAppVersion, apply.release_server);
    if (!check) return update_failure(check.error());
    // Reached only with an empty slot; a staged update is installed without asking the release
    // server again.
    if (!check->available) return json_answer({{"status", "no_update"}});
    auto fetched = fetch_verified_update(apply.release_server, check->latest_version);
    if (!fetched) return update_failure(fetched.error());
    staged = std::move(*fetched);
  }
  apply.start_installation(std::move(*staged));
  return json_answer({{"status", "restarting"}});
}

void add_update_routes(ApiHandlers& table) {
  table["handlers::agent::check_update"] = [](const ApiCall&) { return check_update(updater::release_server()); };
  table["handlers::agent::apply_update"] = [](const ApiCall& call) {
    // Only the start function is named here; the other members of UpdateApply keep their defaults.
    return apply_update(call.state, UpdateApply{.start_installation = &start_installation});
  };
}

}  // namespace vexo::server::handlers::agent
