/*
 * Guards the pending sign-ins with one mutex: lock hands out the table together with its lock,
 * while insert locks by itself, so a holder of Locked must not call it.
 */
#include "server/handlers/corvanet/pending_oauth.hpp"

namespace vexo::server::handlers::corvanet {

PendingOAuthStore::Locked PendingOAuthStore::lock() { return Locked{std::unique_lock(mutex_), entries_}; }

void PendingOAuthStore::insert(const std::string& state, PendingOAuth entry,
                               std::chrono::steady_clock::time_point now) {
  const std::lock_guard guard(mutex_);
  // Whole seconds are compared: 599.9 counts as 599 and stays, 600 goes.
  std::erase_if(entries_, [now](const auto& item) {
    return std::chrono::duration_cast<std::chrono::seconds>(now - item.second.created) >= kPendingOAuthLifetime;
  });
  entries_.insert_or_assign(state, std::move(entry));
}

PendingOAuthStore& pending_oauth() {
  static PendingOAuthStore store;
  return store;
}

}  // namespace vexo::server::handlers::corvanet
