#pragma once
// The background update checker: 30 s after start and then once per interval it asks the release server for
// a newer release and reports each newly seen one once per process.
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

#include "common/clock.hpp"
#include "updater/release_check.hpp"

namespace vexo::updater {

inline constexpr std::string_view kUpdaterTarget = "vexo_updater";
inline constexpr std::chrono::seconds kInitialCheckDelay{30};
inline constexpr std::chrono::seconds kCheckInterval{3600};

struct BackgroundChecker {
  std::string current_version;
  std::chrono::seconds interval = kCheckInterval;
  std::function<void(UpdateCheck)> on_update;
  ReleaseServer server = release_server();
  // The latest version passed to on_update so far.
  std::mutex mutex;
  std::optional<std::string> last_notified;
};

// One check: a failure is logged WARN "update check failed: <text>"; a newer release whose version differs
// from the last one reported is passed to on_update (outside the lock).
void background_check(BackgroundChecker& checker);

// Waits 30 s, checks, then checks every `interval` counted from the end of the first check, until stop is
// requested (observed only while waiting).
void run_background_checker(BackgroundChecker& checker, std::stop_token stop,
                            common::Clock& clock = common::SystemClock::instance());

}  // namespace vexo::updater
