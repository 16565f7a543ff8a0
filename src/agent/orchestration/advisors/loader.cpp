/*
 * Gathers advisors from files and database rows into one map keyed by name and keeps it current
 * while the files change. build() reads both sources without touching the shared map; the
 * constructor and reload() then swap the result in under an exclusive lock, and readers work under
 * a shared one. File events travel from the notifier's thread through a channel to watch(), which
 * filters them on a thread of its own and calls reload() at a limited rate.
 */
#include "agent/orchestration/advisors/loader.hpp"

#include <algorithm>
#include <system_error>

#include "common/fs.hpp"
#include "common/log.hpp"

namespace vexo::agent::orchestration::advisors {

namespace {

namespace fs = std::filesystem;
namespace fw = platform::fs_watch;

constexpr std::string_view kLoaderTarget = "vexo_agent::advisors::loader";

// The lengths are compared first, so the index stays inside both strings. "Advisor.MD" matches;
// "advisor.md.bak" fails on its length.
bool loader_is_advisor_file(const fs::path& path) {
  const std::string name = path.filename().string();
  constexpr std::string_view kName = "advisor.md";
  if (name.size() != kName.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = (name[i] >= 'A' && name[i] <= 'Z') ? static_cast<char>(name[i] - 'A' + 'a') : name[i];
    if (c != kName[i]) return false;
  }
  return true;
}

// An event that names several paths counts as soon as one of them is an advisor file.
bool loader_counts(const fw::Event& event) {
  if (event.kind != fw::EventKind::Create && event.kind != fw::EventKind::Modify &&
      event.kind != fw::EventKind::Remove) {
    return false;
  }
  return std::ranges::any_of(event.paths,
                             [](const fs::path& path) { return path.has_filename() && loader_is_advisor_file(path); });
}

// Listing order is unspecified, so where two spellings of the name lie side by side, either may be
// the one found.
std::optional<fs::path> loader_find_file(const fs::path& subdir) {
  std::error_code ec;
  fs::directory_iterator entries(subdir, ec);
  if (ec) return std::nullopt;
  for (const auto& entry : entries) {
    if (loader_is_advisor_file(entry.path())) return entry.path();
  }
  return std::nullopt;
}

std::expected<std::string, std::string> loader_read(const fs::path& path) {
  auto text = common::fs::read_file(path);
  if (!text) return std::unexpected(text.error().message());
  return std::move(*text);
}

}  // namespace

std::vector<Advisor> load_advisors(const fs::path& dir) {
  std::vector<Advisor> advisors;
  std::error_code ec;
  fs::directory_iterator entries(dir, ec);
  if (ec) {
    VLOG_WARN(kLoaderTarget, "failed to read advisors directory", {{"error", ec.message()}, {"dir", dir.string()}});
    return advisors;
  }
  for (const auto& entry : entries) {
    std::error_code type_error;
    // An entry whose type can't be read counts as no directory and is skipped without a log line.
    // A symbolic link to a directory is followed.
    if (!entry.is_directory(type_error)) continue;
    const auto file = loader_find_file(entry.path());
    if (!file) continue;
    auto content = loader_read(*file);
    if (!content) {
      VLOG_WARN(kLoaderTarget, "failed to read ADVISOR.md", {{"path", file->string()}, {"error", content.error()}});
      continue;
    }
    auto advisor = parse_advisor(*content);
    if (!advisor) {
      VLOG_WARN(kLoaderTarget, "failed to parse ADVISOR.md", {{"path", file->string()}, {"error", advisor.error()}});
      continue;
    }
    advisor->source_path = *file;
    advisors.push_back(std::move(*advisor));
  }
  return advisors;
}

AdvisorLoader::AdvisorLoader(const fs::path& data_dir, db::DbPool db, const fw::NotifierFactory& notifiers)
    : dir_(data_dir / "advisors"), db_(std::move(db)), channel_(std::make_shared<common::Channel<fw::Notice>>(32)) {
  {
    auto built = build();
    std::unique_lock lock(mutex_);
    advisors_ = std::move(built);
  }
  // size() takes the lock itself, so the block above has to end first: a std::shared_mutex must
  // not be locked twice by one thread.
  VLOG_INFO(kLoaderTarget, "loaded advisors", {{"count", static_cast<std::uint64_t>(size())}, {"dir", dir_.string()}});

  // The handler runs on the notifier's thread and may wait for room; a closed channel drops the notice.
  auto notifier = notifiers([channel = channel_](fw::Notice notice) { (void)channel->send(std::move(notice)); });
  // Without a notifier no thread is started. The set loaded above stays in use and changes only
  // through reload().
  if (!notifier) {
    VLOG_WARN(kLoaderTarget, "failed to create filesystem watcher for advisors", {{"error", notifier.error()}});
    return;
  }
  notifier_ = std::move(*notifier);
  std::error_code ec;
  if (fs::exists(dir_, ec)) {
    if (auto watched = notifier_->watch_recursive(dir_); !watched) {
      VLOG_WARN(kLoaderTarget, "failed to watch advisors dir", {{"error", watched.error()}, {"dir", dir_.string()}});
    }
  }
  thread_ = std::jthread([this](std::stop_token stop) { watch(stop); });
}

// The thread is joined while the lock, the set and the channel it uses still exist. It is not
// joinable when the constructor returned early.
AdvisorLoader::~AdvisorLoader() {
  channel_->close();  // a notifier thread blocked in a send gives up
  if (thread_.joinable()) {
    thread_.request_stop();
    thread_.join();
  }
  notifier_.reset();
}

std::map<std::string, Advisor> AdvisorLoader::build() const {
  std::map<std::string, Advisor> advisors;
  std::error_code ec;
  if (fs::exists(dir_, ec)) {
    for (auto& advisor : load_advisors(dir_)) {
      // The name is copied out because the advisor that holds it is moved in the same call. Of two
      // files with one name, the later in listing order stays.
      std::string name = advisor.name;
      advisors.insert_or_assign(std::move(name), std::move(advisor));
    }
  }
  // Rows go in after the files, which is what lets them replace a file's advisor. When the query
  // fails, the set holds the file advisors alone.
  if (auto rows = db::queries::list_advisors(db_)) {
    for (const auto& row : *rows) advisors.insert_or_assign(row.name, Advisor::from_row(row));
  }
  return advisors;
}

void AdvisorLoader::reload() {
  // Built before the lock is taken, so readers don't wait for disk or database and see either the
  // old set or the new one.
  auto built = build();
  std::unique_lock lock(mutex_);
  advisors_ = std::move(built);
}

std::size_t AdvisorLoader::size() const {
  std::shared_lock lock(mutex_);
  return advisors_.size();
}

// Returns copies, which stay valid when a reload swaps the map. The map yields names in order and
// the sort is stable, so equal priorities stay alphabetical: a at 5, b at 9 and c at 5 come out as
// b, a, c.
std::vector<Advisor> AdvisorLoader::enabled_advisors() const {
  std::vector<Advisor> enabled;
  {
    std::shared_lock lock(mutex_);
    for (const auto& [name, advisor] : advisors_) {
      if (advisor.enabled) enabled.push_back(advisor);
    }
  }
  std::ranges::stable_sort(enabled, [](const Advisor& a, const Advisor& b) { return a.priority > b.priority; });
  return enabled;
}

void AdvisorLoader::watch(std::stop_token stop) {
  using Clock = std::chrono::steady_clock;
  // The start counts as a rebuild, so a change in the first second is deferred too.
  Clock::time_point last_reload = Clock::now();
  bool scheduled = false;
  const auto rebuild = [&] {
    // The time is taken before the reload starts, so the interval runs from start to start.
    last_reload = Clock::now();
    scheduled = false;
    VLOG_DEBUG(kLoaderTarget, "advisors directory changed, reloading");
    reload();
    VLOG_INFO(kLoaderTarget, "reloaded advisors after filesystem change",
              {{"count", static_cast<std::uint64_t>(size())}});
  };
  while (!stop.stop_requested()) {
    common::Timeout wait;
    // Worked out anew on each pass from the last rebuild, so further notices don't push the
    // rebuild back. With a rebuild at 10.0 s and a change at 10.3 s, the wait is 0.7 s. The lower
    // bound of zero covers a moment already past.
    if (scheduled) wait = std::max(Clock::duration::zero(), last_reload + kReloadInterval - Clock::now());
    auto notice = channel_->receive(stop, wait);
    if (!notice) {
      if (notice.error() == common::RecvError::TimedOut) {
        rebuild();
        continue;
      }
      return;
    }
    if (!*notice) {
      VLOG_WARN(kLoaderTarget, "filesystem watch error", {{"error", notice->error()}});
      continue;
    }
    if (!loader_counts(**notice)) continue;
    if (Clock::now() - last_reload < kReloadInterval) {
      scheduled = true;
      continue;
    }
    rebuild();
  }
}

}  // namespace vexo::agent::orchestration::advisors
