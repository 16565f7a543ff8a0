#include "tools/skills/watcher.hpp"

#include <optional>
#include <system_error>

#include "common/log.hpp"
#include "common/text.hpp"

namespace vexo::tools::skills {

namespace {

namespace fs = std::filesystem;
namespace fw = platform::fs_watch;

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

void watcher_watch(fw::Notifier& notifier, const fs::path& dir, std::string_view failure) {
  std::error_code ec;
  if (dir.empty() || !fs::exists(dir, ec)) return;
  if (auto watched = notifier.watch_recursive(dir); !watched) {
    VLOG_WARN(kLoaderTarget, failure, {{"error", watched.error()}, {"dir", dir.string()}});
  }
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

SkillWatcher::SkillWatcher(SkillLoader loader, const fw::NotifierFactory& notifiers, Clock::duration interval)
    : loader_(std::move(loader)), interval_(interval), channel_(std::make_shared<common::Channel<fw::Notice>>(32)) {
  // The handler runs on the notifier's thread and may wait for room; a closed channel drops the notice.
  auto notifier = notifiers([channel = channel_](fw::Notice notice) { (void)channel->send(std::move(notice)); });
  if (!notifier) {
    VLOG_WARN(kLoaderTarget, "failed to create filesystem watcher for skills", {{"error", notifier.error()}});
    return;
  }
  notifier_ = std::move(*notifier);
  watcher_watch(*notifier_, loader_.user_dir(), "failed to watch user skills dir");
  watcher_watch(*notifier_, loader_.installed_dir(), "failed to watch installed skills dir");
  thread_ = std::jthread([this](std::stop_token stop) { run(stop); });
}

SkillWatcher::~SkillWatcher() {
  channel_->close();  // a notifier thread blocked in a send gives up
  if (thread_.joinable()) {
    thread_.request_stop();
    thread_.join();
  }
  notifier_.reset();
}

void SkillWatcher::run(std::stop_token stop) {
  Clock::time_point last_reload = Clock::now();
  bool scheduled = false;
  const auto reload = [&] {
    last_reload = Clock::now();
    scheduled = false;
    VLOG_DEBUG(kLoaderTarget, "skills directory changed, reloading");
    loader_.load_all();
    std::uint64_t count = 0;
    loader_.for_each([&](const Skill&) { ++count; });
    VLOG_INFO(kLoaderTarget, "reloaded skills after filesystem change", {{"count", count}});
  };
  while (!stop.stop_requested()) {
    common::Timeout wait;
    if (scheduled) wait = std::max(Clock::duration::zero(), last_reload + interval_ - Clock::now());
    auto notice = channel_->receive(stop, wait);
    if (!notice) {
      if (notice.error() == common::RecvError::TimedOut) {
        reload();
        continue;
      }
      return;
    }
    if (!*notice) {
      VLOG_WARN(kLoaderTarget, "filesystem watch error", {{"error", notice->error()}});
      continue;
    }
    if (!is_skill_change(**notice)) continue;
    if (Clock::now() - last_reload < interval_) {
      scheduled = true;
      continue;
    }
    reload();
  }
}

std::unique_ptr<SkillWatcher> SkillLoader::watch(const fw::NotifierFactory& notifiers) const {
  return std::make_unique<SkillWatcher>(*this, notifiers);
}

}  // namespace vexo::tools::skills
