#pragma once
// The app registry: where apps live on disk, the apps this process launched (by app key), the signing-key
// and revocation caches, and the quarantine that retires an app for good (marker file, executable deleted,
// process stopped, the UI told).
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

#include "common/clock.hpp"
#include "pakt/error.hpp"
#include "pakt/revocation_checker.hpp"
#include "pakt/runtime.hpp"
#include "pakt/signing_key_cache.hpp"

namespace vexo::pakt {

struct InstallEvent;

// Told of every quarantine with (app key, reason).
using QuarantineHandler = std::function<void(std::string key, std::string reason)>;

struct AppRegistryOptions {
  std::filesystem::path installed_dir;  // <data>/vexo/tools
  std::filesystem::path user_dir;       // <data>/user/tools
  std::string api_base_url;             // the cloud API base, without "/api/v1"
  bool check_signatures = true;         // build the signing-key cache
  bool check_revocations = true;        // build the revocation checker
  std::chrono::seconds signing_key_ttl = SigningKeyCache::kDefaultTtl;
  std::chrono::seconds revocation_ttl = RevocationChecker::kDefaultTtl;
  std::uint64_t max_download_bytes = 524'288'000;  // cloud installs refuse a larger package
  common::Clock* clock = &common::SystemClock::instance();
};

// Whether a running record holds a live process, as the supervisor sees it.
struct RunningSummary {
  std::string key;
  bool has_process = false;
};

class AppRegistry {
 public:
  explicit AppRegistry(AppRegistryOptions options);
  // The registry of a data directory: its two app folders and the configured cloud API base.
  static AppRegistryOptions options_for(const std::filesystem::path& data_dir, std::string api_base_url);
  // Stops every app still running.
  ~AppRegistry();
  AppRegistry(const AppRegistry&) = delete;
  AppRegistry& operator=(const AppRegistry&) = delete;

  const std::filesystem::path& installed_dir() const { return options_.installed_dir; }
  const std::filesystem::path& user_dir() const { return options_.user_dir; }
  SigningKeyCache* signing_keys() { return signing_keys_.get(); }
  RevocationChecker* revocations() { return revocations_.get(); }
  common::Clock& clock() { return *options_.clock; }

  void set_quarantine_handler(QuarantineHandler handler);

  // Stops and forgets the app of key, deletes its executables ("binary", "app"), writes ".quarantined" with the
  // reason, tells the handler and logs. Never fails.
  void quarantine(const std::string& key, const std::filesystem::path& dir, const std::string& reason);

  // Discovery at start-up: installed apps (integrity-checked, verified), then user apps; logs each problem.
  std::expected<void, PaktError> load_installed();
  std::expected<void, PaktError> load_installed_apps();
  std::expected<void, PaktError> load_user_apps();
  // The extracted executable of an installed app against the binary_hash of its sealed manifest.
  std::expected<void, PaktError> verify_integrity(const std::filesystem::path& package,
                                                  const std::filesystem::path& dir);

  // A cloud app event: install from a download URL, uninstall or revoke.
  std::expected<void, PaktError> handle_tool_event(const InstallEvent& event);

  // Records a launched app under its key; a replaced record's process is stopped.
  void insert(const std::string& key, AppRuntime runtime);
  // Takes the record out (stopping its process) and returns its directory and package path.
  std::optional<AppRuntime> remove(const std::string& key);
  // Reaps records whose process has exited: their process part goes (socket and pid files deleted). Returns
  // the keys that lost their process in this call.
  std::vector<std::string> reap_exited();
  std::vector<RunningSummary> summaries() const;
  std::size_t running_count() const;
  bool is_running(const std::string& key) const;
  // Stops every running app (server shutdown).
  void stop_all();

 private:
  std::expected<void, PaktError> install(const nlohmann::json& payload);
  std::expected<void, PaktError> uninstall(const std::string& key);
  void revoke(const std::string& key);

  const AppRegistryOptions options_;
  std::unique_ptr<SigningKeyCache> signing_keys_;
  std::unique_ptr<RevocationChecker> revocations_;
  mutable std::shared_mutex running_mutex_;
  std::map<std::string, AppRuntime> running_;
  std::shared_mutex handler_mutex_;
  QuarantineHandler quarantine_handler_;
};

}  // namespace vexo::pakt
