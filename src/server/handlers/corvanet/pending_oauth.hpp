#pragma once
// The sign-in attempts that were started and not yet read out: one process-wide table keyed by the OAuth
// state, shared by the start, status and callback routes. It lives in memory only.
#include <chrono>
#include <map>
#include <mutex>
#include <string>

namespace vexo::server::handlers::corvanet {

struct PendingOAuth {
  std::string code_verifier{};
  std::string error{};  // empty until a failure is recorded
  std::string email{};  // empty until a success is recorded
  std::string display_name{};
  std::chrono::steady_clock::time_point created{};
  bool done = false;   // an outcome (success or failure) was recorded
  bool quorl = false;  // the start asked for the gateway provider
};

// Attempts this old or older leave the table at the next start.
inline constexpr std::chrono::seconds kPendingOAuthLifetime{600};

class PendingOAuthStore {
 public:
  // The table under its lock; the lock is held as long as the returned value lives.
  struct Locked {
    std::unique_lock<std::mutex> lock;
    std::map<std::string, PendingOAuth>& entries;
  };
  Locked lock();

  // Removes the entries created kPendingOAuthLifetime or longer before `now`, then stores `entry` under state.
  void insert(const std::string& state, PendingOAuth entry, std::chrono::steady_clock::time_point now);

 private:
  std::mutex mutex_;
  std::map<std::string, PendingOAuth> entries_;
};

// The process-wide table, created empty on first use.
PendingOAuthStore& pending_oauth();

}  // namespace vexo::server::handlers::corvanet
