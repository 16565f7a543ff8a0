/*
 * Keeps the map of launched apps and carries each record through launch, exit, replacement and
 * quarantine. Lookups take the map's mutex shared, changes take it exclusively. A record can
 * outlive its process: reaping clears the process part but leaves the entry in the map. The
 * quarantine handler has a mutex of its own.
 */
#include "pakt/registry.hpp"

#include <fstream>

#include "common/log.hpp"

namespace vexo::pakt {
namespace {

namespace fs = std::filesystem;

constexpr const char* kRegistryLogTarget = "vexo_pakt::registry";

}  // namespace

// The clock is dereferenced here and must outlive the registry. With a check switched off, its
// accessor returns null.
AppRegistry::AppRegistry(AppRegistryOptions options) : options_(std::move(options)) {
  if (options_.check_signatures) {
    signing_keys_ = std::make_unique<SigningKeyCache>(options_.api_base_url, options_.signing_key_ttl, *options_.clock);
  }
  if (options_.check_revocations) {
    revocations_ = std::make_unique<RevocationChecker>(options_.api_base_url, options_.revocation_ttl, *options_.clock);
  }
}

AppRegistryOptions AppRegistry::options_for(const fs::path& data_dir, std::string api_base_url) {
  AppRegistryOptions options;
  options.installed_dir = data_dir / "vexo" / "tools";
  options.user_dir = data_dir / "user" / "tools";
  options.api_base_url = std::move(api_base_url);
  return options;
}

AppRegistry::~AppRegistry() { stop_all(); }

void AppRegistry::set_quarantine_handler(QuarantineHandler handler) {
  std::unique_lock lock(handler_mutex_);
  quarantine_handler_ = std::move(handler);
}

void AppRegistry::quarantine(const std::string& key, const fs::path& dir, const std::string& reason) {
  {
    // The process stops before its executables are deleted, and this lock is released before the
    // handler runs, so the handler may query the registry.
    std::unique_lock lock(running_mutex_);
    if (auto found = running_.find(key); found != running_.end()) {
      AppRuntime runtime = std::move(found->second);
      running_.erase(found);
      runtime.stop();
    }
  }
  std::error_code ignored;
  fs::remove(dir / "binary", ignored);
  fs::remove(dir / "app", ignored);
  // Discovery skips a directory holding this marker, so the quarantine lasts across restarts.
  if (fs::is_directory(dir, ignored)) {
    std::ofstream marker(dir / ".quarantined", std::ios::binary | std::ios::trunc);
    marker << reason;
  }
  // The handler runs under this shared lock, so it must not call set_quarantine_handler, which
  // needs the same mutex exclusively.
  std::shared_lock lock(handler_mutex_);
  if (quarantine_handler_) quarantine_handler_(key, reason);
  VLOG_WARN(kRegistryLogTarget, "tool quarantined", {{"tool", key}, {"reason", reason}});
}

void AppRegistry::insert(const std::string& key, AppRuntime runtime) {
  // The old record is moved out before insert_or_assign overwrites it, and stopped after the lock
  // is released so that lookups need not wait for it.
  std::optional<AppRuntime> replaced;
  {
    std::unique_lock lock(running_mutex_);
    if (auto found = running_.find(key); found != running_.end()) replaced = std::move(found->second);
    running_.insert_or_assign(key, std::move(runtime));
  }
  if (replaced) replaced->stop();
}

std::optional<AppRuntime> AppRegistry::remove(const std::string& key) {
  std::unique_lock lock(running_mutex_);
  auto found = running_.find(key);
  if (found == running_.end()) return std::nullopt;
  AppRuntime runtime = std::move(found->second);
  running_.erase(found);
  runtime.stop();
  return runtime;
}

std::vector<std::string> AppRegistry::reap_exited() {
  std::vector<std::string> died;
  std::unique_lock lock(running_mutex_);
  for (auto& [key, runtime] : running_) {
    if (!runtime.process || !runtime.process->child.try_wait()) continue;
    // Both file paths come from the process part, so the files go before the reset. The entry
    // stays, so is_running remains true, but a later call does not report the key again.
    std::error_code ignored;
    fs::remove(runtime.process->socket, ignored);
    fs::remove(pid_file_for(runtime.process->socket), ignored);
    runtime.process.reset();
    died.push_back(key);
  }
  return died;
}

std::vector<RunningSummary> AppRegistry::summaries() const {
  std::shared_lock lock(running_mutex_);
  std::vector<RunningSummary> out;
  out.reserve(running_.size());
  for (const auto& [key, runtime] : running_) out.push_back({key, runtime.process.has_value()});
  return out;
}

std::size_t AppRegistry::running_count() const {
  std::shared_lock lock(running_mutex_);
  return running_.size();
}

bool AppRegistry::is_running(const std::string& key) const {
  std::shared_lock lock(running_mutex_);
  return running_.contains(key);
}

void AppRegistry::stop_all() {
  // Swapping empties the map under the lock, so a second call, such as the destructor's, finds
  // nothing to stop.
  std::map<std::string, AppRuntime> all;
  {
    std::unique_lock lock(running_mutex_);
    all.swap(running_);
  }
  for (auto& [key, runtime] : all) runtime.stop();
}

}  // namespace vexo::pakt
