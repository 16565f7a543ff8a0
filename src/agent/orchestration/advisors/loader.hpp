#pragma once
// AdvisorLoader: the one in-memory set of advisors, built from <data dir>/advisors/*/ADVISOR.md and the
// advisors table (rows win over files of the same name). The set is swapped whole, never edited in place. A
// watcher rebuilds it when an ADVISOR.md below the directory changes, at most once a second: a change inside
// that second rebuilds once at its end, so the last save is always served.
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "agent/orchestration/advisors/advisor.hpp"
#include "common/channel.hpp"
#include "db/pool.hpp"
#include "platform/fs_watch.hpp"

namespace vexo::agent::orchestration::advisors {

// The advisors of the directory's subdirectories (one level, file name matched ignoring ASCII case), in
// listing order; unreadable and invalid files are logged and skipped.
std::vector<Advisor> load_advisors(const std::filesystem::path& dir);

class AdvisorLoader {
 public:
  static constexpr auto kReloadInterval = std::chrono::seconds(1);

  // Loads the set ("loaded advisors") and starts watching the directory when it exists.
  AdvisorLoader(const std::filesystem::path& data_dir, db::DbPool db,
                const platform::fs_watch::NotifierFactory& notifiers = platform::fs_watch::create_notifier);
  ~AdvisorLoader();
  AdvisorLoader(const AdvisorLoader&) = delete;
  AdvisorLoader& operator=(const AdvisorLoader&) = delete;

  // The enabled advisors, highest priority first (a stable sort).
  std::vector<Advisor> enabled_advisors() const;
  // Builds the set anew, e.g. after the advisors table changed.
  void reload();
  std::size_t size() const;

 private:
  std::map<std::string, Advisor> build() const;
  void watch(std::stop_token stop);

  std::filesystem::path dir_;
  db::DbPool db_;
  mutable std::shared_mutex mutex_;
  std::map<std::string, Advisor> advisors_;
  std::shared_ptr<common::Channel<platform::fs_watch::Notice>> channel_;
  std::unique_ptr<platform::fs_watch::Notifier> notifier_;
  std::jthread thread_;  // last: watches once everything above exists
};

}  // namespace vexo::agent::orchestration::advisors
