#pragma once
// The server's side of the background update checker: announcing a newer release to the UI and, when the
// installation and the user's setting allow it, downloading, verifying and staging it for the apply route.
#include <cstdint>
#include <memory>
#include <string>

#include "common/clock.hpp"
#include "db/pool.hpp"
#include "server/app_state.hpp"
#include "server/client_hub.hpp"
#include "updater/release_check.hpp"

namespace vexo::server {

// What the notifier and its download task reach.
struct UpdateServices {
  db::DbPool db;
  std::shared_ptr<ClientHub> hub;
  std::shared_ptr<UpdateSlot> slot;
  updater::ReleaseServer release_server = updater::release_server();
};

// Sends "update_available" and, when can_auto_update and the auto_update setting (on when the row cannot be
// read) both hold, starts run_update_task on a thread of its own.
void notify_update_available(const UpdateServices& services, updater::UpdateCheck check);

// Downloads and verifies the version, stages it and sends "update_ready"; any failure sends "update_error"
// (a failed verification also logs ERROR and deletes the file). A staged newer version is kept: an older
// download that finishes later is dropped.
void run_update_task(std::string version, std::shared_ptr<ClientHub> hub, std::shared_ptr<ClientHub> progress_hub,
                     std::shared_ptr<UpdateSlot> slot, updater::ReleaseServer release_server);

// Sends "update_progress" {downloaded, total, percent}; percent is downloaded * 100 / total, 0 without a total.
void emit_update_progress(ClientHub& hub, std::uint64_t downloaded, std::uint64_t total);

// Puts the update into the slot unless the slot holds a newer version; whether it was staged.
bool stage_update(UpdateSlot& slot, PendingUpdate update);

// Starts the background checker for the running version with notify_update_available as its callback; it
// runs while the returned handle is held.
std::shared_ptr<void> start_update_checker(UpdateServices services, std::string current_version,
                                           common::Clock& clock = common::SystemClock::instance());

}  // namespace vexo::server
