/*
 * Turns file system notices into reloads of a skill loader's map. The notifier's handler puts
 * notices into the shared channel, the watcher's thread takes them out in run(), take() judges
 * them, and reload() loads the skills again when one counts. Progress sits behind its own mutex
 * and is changed through note(), which wakes callers of wait_until(). Watching is set up before
 * the thread starts, and teardown closes the channel before it joins the thread and drops the
 * notifier.
 */
#include "tools/skills/watcher.hpp"

#include <optional>
#include <system_error>
#include <vector>

#include "common/log.hpp"
#include "common/text.hpp"

namespace vexo::tools::skills {

namespace {

namespace fs = std::filesystem;
namespace fw = platform::fs_watch;

// SKILL.md is matched in any ASCII letter case, so Skill.MD counts, while the suffixes are
// case-sensitive, so a.YAML does not. SKILL.md.disabled matches neither; its removal is caught by
// takes_away_loaded_skill().
bool watcher_counts_name(std::string_view name) {
  if (!common::text::is_valid_utf8(name)) return false;
  if (name.size() == 8) {
    bool same = true;
    constexpr std::string_view kSkill = "skill.md";
    for (std::size_t i = 0; i < 8; ++i) {
      const char c = (name[i] >= 'A' && name[i] <= 'Z') ? static_cast<char>(name[i] - 'A' + 'a') : name[i];
      same = same && c == kSkill[i];
    }
    if (same) return true;
  }
  return name.ends_with(".yaml") || name.ends_with(".yaml.disabled") || name.ends_with(".pakt");
}

// The error_code overload keeps a failing existence check from throwing. An empty or missing
// directory is passed over without a log line; a failed watch is only logged, so the other
// directory can still be watched.
void watcher_watch(fw::Notifier& notifier, const fs::path& dir, std::string_view failure) {
  std::error_code ec;
  if (dir.empty() || !fs::exists(dir, ec)) return;
  if (auto watched = notifier.watch_recursive(dir); !watched) {
    VLOG_WARN(kLoaderTarget, failure, {{"error", watched.error()}, {"dir", dir.string()}});
  }
}

// True when file is dir itself or lies below it, compared component by component.
bool watcher_is_at_or_below(const fs::path& file, const fs::path& dir) {
  // Whole components are compared, so /s/ab is not below /s/a, and normalising first makes /s/./a
  // equal to /s/a. A base without a last name, such as the root or a path ending in a slash,
  // matches nothing.
  const fs::path base = dir.lexically_normal();
  const fs::path target = file.lexically_normal();
  if (base.empty() || !base.has_filename()) return false;
  auto t = target.begin();
  for (auto b = base.begin(); b != base.end(); ++b, ++t) {
    if (t == target.end() || *t != *b) return false;
  }
  return true;
}

}  // namespace

bool is_skill_change(const fw::Event& event) {
  if (event.kind != fw::EventKind::Create && event.kind != fw::EventKind::Modify &&
      event.kind != fw::EventKind::Remove) {
    return false;
  }
  for (const auto& path : event.paths) {
    if (path.has_filename() && watcher_counts_name(path.filename().string())) return true;
  }
  return false;
}

bool takes_away_loaded_skill(const fw::Event& event, const SkillLoader& loader) {
  // A Modify with two or more paths is taken as a rename whose first path is the old name. With
  // /s/foo removed, a held skill at /s/foo/SKILL.md.disabled matches.
  std::vector<fs::path> gone;
  if (event.kind == fw::EventKind::Remove) gone = event.paths;
  if (event.kind == fw::EventKind::Modify && event.paths.size() >= 2) gone.push_back(event.paths.front());
  if (gone.empty()) return false;
  bool found = false;
  loader.for_each([&](const Skill& skill) {
    if (found || !skill.path) return;
    for (const auto& path : gone) found = found || watcher_is_at_or_below(*skill.path, path);
  });
  return found;
}

// The handler holds its own reference to the channel and none to the watcher, so a late notice
// cannot reach a destroyed watcher. Without a notifier the thread is not started and the progress
// stays at zero.
SkillWatcher::SkillWatcher(SkillLoader loader, const fw::NotifierFactory& notifiers, Timing timing)
    : loader_(std::move(loader)), timing_(timing), channel_(std::make_shared<common::Channel<fw::Notice>>(32)) {
  // The handler runs on the notifier's thread and may wait for room; a closed channel drops the notice.
  auto notifier = notifiers([channel = channel_](fw::Notice notice) { (void)channel->send(std::move(notice)); });
  if (!notifier) {
    VLOG_WARN(kLoaderTarget, "failed to create filesystem watcher for skills", {{"error", notifier.error()}});
    return;
  }
  notifier_ = std::move(*notifier);
  watcher_watch(*notifier_, loader_.user_dir(), "failed to watch user skills dir");
  watcher_watch(*notifier_, loader_.installed_dir(), "failed to watch installed skills dir");
  // Set-up counts as the last reload, so a change within the first interval waits for its end too.
  const auto set_up = timing_.clock->steady_now();
  thread_ = std::jthread([this, set_up](std::stop_token stop) { run(stop, set_up); });
}

SkillWatcher::~SkillWatcher() {
  channel_->close();  // a notifier thread blocked in a send gives up
  if (thread_.joinable()) {
    thread_.request_stop();
    thread_.join();
  }
  notifier_.reset();
}

SkillWatcher::Progress SkillWatcher::progress() const {
  const std::lock_guard lock(progress_mutex_);
  return progress_;
}

// done runs with progress_mutex_ held, so it must not call progress() or wait_until(), which lock
// the same mutex.
bool SkillWatcher::wait_until(const std::function<bool(const Progress&)>& done,
                              std::chrono::milliseconds real_timeout) const {
  std::unique_lock lock(progress_mutex_);
  return progress_changed_.wait_for(lock, real_timeout, [&] { return done(progress_); });
}

void SkillWatcher::note(const std::function<void(Progress&)>& change) {
  {
    const std::lock_guard lock(progress_mutex_);
    change(progress_);
  }
  progress_changed_.notify_all();
}

bool SkillWatcher::take(const fw::Notice& notice) {
  if (!notice) {
    VLOG_WARN(kLoaderTarget, "filesystem watch error", {{"error", notice.error()}});
    return false;
  }
  return is_skill_change(*notice) || takes_away_loaded_skill(*notice, loader_);
}

void SkillWatcher::reload() {
  VLOG_DEBUG(kLoaderTarget, "skills directory changed, reloading");
  loader_.load_all();
  std::uint64_t count = 0;
  loader_.for_each([&](const Skill&) { ++count; });
  VLOG_INFO(kLoaderTarget, "reloaded skills after filesystem change", {{"count", count}});
}

void SkillWatcher::run(std::stop_token stop, common::Clock::TimePoint last_reload) {
  common::Clock& clock = *timing_.clock;
  while (true) {
    auto notice = channel_->receive(stop);
    if (!notice) return;
    if (!take(*notice)) {
      note([](Progress& p) { ++p.notices; });
      continue;
    }
    std::uint64_t covered = 1;  // notices this reload answers, counted once it is done
    // With an interval of 1 s, a reload at 10.0 and a notice at 10.3, the thread sleeps until
    // 11.0. If two more notices queue up meanwhile, covered becomes 2, as the first is already
    // counted, and one reload answers all three.
    if (clock.steady_now() - last_reload < timing_.interval) {
      // Too soon after the last reload: one reload at the interval's end, never none.
      note([](Progress& p) {
        p.reload_due = true;
        ++p.notices;
      });
      covered = 0;
      if (!clock.sleep_until(last_reload + timing_.interval, stop)) return;
      // What arrived meanwhile happened before the reload reads the disk: the reload covers it.
      while (auto queued = channel_->try_receive()) {
        (void)take(*queued);
        ++covered;
      }
    }
    // Taken before the reload, so the interval runs from start to start and a slow reload uses up
    // part of it.
    last_reload = clock.steady_now();
    reload();
    note([covered](Progress& p) {
      ++p.reloads;
      p.reload_due = false;
      p.notices += covered;
    });
  }
}

std::unique_ptr<SkillWatcher> SkillLoader::watch(const fw::NotifierFactory& notifiers) const {
  return std::make_unique<SkillWatcher>(*this, notifiers);
}

}  // namespace vexo::tools::skills
