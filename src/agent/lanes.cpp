#include "agent/lanes.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <utility>

#include "common/log.hpp"

namespace vexo::agent {

namespace {

constexpr std::string_view kLanesTarget = "vexo_agent::lanes";
constexpr std::string_view kLanesFallback = "main";

// Whole milliseconds since the task was queued; a start instant in the future counts as no wait.
std::uint64_t lanes_wait_ms(common::Clock::TimePoint now, common::Clock::TimePoint enqueued_at) {
  if (now <= enqueued_at) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now - enqueued_at).count());
}

// Runs the work; an exception or a missing job counts as a failure, so the lane slot is released either way.
LaneResult lanes_run_work(std::move_only_function<LaneResult(std::stop_token)>& work, std::stop_token stop) {
  if (!work) return std::unexpected(std::string("lane task has no work"));
  try {
    return work(std::move(stop));
  } catch (const std::exception& e) {
    return std::unexpected(std::string("lane task ended abnormally: ") + e.what());
  } catch (...) {
    return std::unexpected(std::string("lane task ended abnormally"));
  }
}

}  // namespace

const std::vector<LaneInfo>& lane_table() {
  static const std::vector<LaneInfo> table = {
      {"main", 0, "User chat (web, CLI, voice)"},
      {"events", 0, "Cron jobs and scheduled tasks"},
      {"subagent", 0, "Sub-agent tasks"},
      {"nested", 0, "Tool recursion"},
      {"heartbeat", 0, "Proactive heartbeat ticks"},
      {"comm", 0, "Inter-agent messages"},
      {"dev", 0, "Developer assistant (serialized)"},
      {"desktop", 1, "Desktop automation (one mouse/keyboard)"},
  };
  return table;
}

struct LaneManager::Lane {
  Lane(std::string_view lane_name, std::uint64_t cap) : name(lane_name), max_concurrent(cap) {}

  // Wakes the pump. Notify-one with at most one stored wake-up: a notification that arrives while nobody
  // waits makes the next wait return at once, so a task queued while the pump drains is never left behind.
  void wake() {
    {
      std::lock_guard lock(wake_mutex);
      wake_pending = true;
    }
    woken.notify_one();
  }

  // True when woken, false when stop was requested first.
  bool wait_for_wake(std::stop_token stop) {
    std::unique_lock lock(wake_mutex);
    woken.wait(lock, stop, [&] { return wake_pending; });
    if (stop.stop_requested()) return false;
    wake_pending = false;
    return true;
  }

  const std::string name;
  std::mutex mutex;  // guards pending and active; never held while work runs or across a wait
  std::deque<LaneTask> pending;
  std::uint64_t active = 0;
  const std::uint64_t max_concurrent;

  std::mutex wake_mutex;
  std::condition_variable_any woken;
  bool wake_pending = false;
};

// The threads of running lane tasks, each detached so that it frees itself when its work is done. The
// destructor asks the running ones to stop and waits until the last has finished its work.
class LaneManager::TaskThreads {
 public:
  TaskThreads() = default;
  TaskThreads(const TaskThreads&) = delete;
  TaskThreads& operator=(const TaskThreads&) = delete;

  ~TaskThreads() {
    state_->stop.request_stop();
    std::unique_lock lock(state_->mutex);
    state_->idle.wait(lock, [&] { return state_->running == 0; });
  }

  // Runs job on a thread of its own; throws std::system_error when no thread can be made.
  void spawn(std::function<void(std::stop_token)> job) {
    {
      std::lock_guard lock(state_->mutex);
      ++state_->running;
    }
    try {
      std::thread([state = state_, job = std::move(job)]() mutable {
        job(state->stop.get_token());
        job = nullptr;  // whatever the job holds is released before the manager may go away
        {
          std::lock_guard lock(state->mutex);
          --state->running;
        }
        state->idle.notify_all();
      }).detach();
    } catch (...) {
      std::lock_guard lock(state_->mutex);
      --state_->running;
      throw;
    }
  }

 private:
  // Shared with every task thread, so it outlives the last one's final notification.
  struct State {
    std::mutex mutex;
    std::condition_variable idle;
    std::size_t running = 0;
    std::stop_source stop;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

LaneManager::LaneManager(common::Clock& clock) : clock_(clock), tasks_(std::make_unique<TaskThreads>()) {
  for (const LaneInfo& info : lane_table()) {
    lanes_.emplace(std::string(info.name), std::make_shared<Lane>(info.name, info.max_concurrent));
  }
  const std::stop_token stop = shutdown_.get_token();
  for (const auto& [name, lane] : lanes_) {
    pumps_.emplace_back([this, stop, lane = lane] { pump(stop, lane); });
  }
}

LaneManager::~LaneManager() {
  shutdown();
  pumps_.clear();
  tasks_.reset();
}

void LaneManager::shutdown() { shutdown_.request_stop(); }

void LaneManager::enqueue(std::string_view lane_name, LaneTask task) {
  auto found = lanes_.find(lane_name);
  if (found == lanes_.end()) {
    VLOG_WARN(kLanesTarget, "unknown lane for async enqueue, falling back to main", {{"lane", lane_name}});
    found = lanes_.find(kLanesFallback);
  }
  Lane& lane = *found->second;
  {
    std::lock_guard lock(lane.mutex);
    lane.pending.push_back(std::move(task));
  }
  lane.wake();
}

std::vector<LaneStats> LaneManager::stats() const {
  std::vector<LaneStats> rows;
  rows.reserve(lanes_.size());
  for (const auto& [name, lane] : lanes_) {
    std::lock_guard lock(lane->mutex);
    rows.push_back(LaneStats{name, lane->active, lane->pending.size(), lane->max_concurrent});
  }
  std::sort(rows.begin(), rows.end(), [](const LaneStats& a, const LaneStats& b) { return a.name < b.name; });
  return rows;
}

void LaneManager::pump(std::stop_token stop, const std::shared_ptr<Lane>& lane) {
  VLOG_DEBUG(kLanesTarget, "lane pump started", {{"lane", lane->name}});
  while (lane->wait_for_wake(stop)) drain(lane);
  VLOG_DEBUG(kLanesTarget, "lane pump shutting down", {{"lane", lane->name}});
}

void LaneManager::drain(const std::shared_ptr<Lane>& lane) {
  while (true) {
    LaneTask task;
    std::uint64_t wait_ms = 0;
    {
      std::lock_guard lock(lane->mutex);
      if (lane->max_concurrent != 0 && lane->active >= lane->max_concurrent) return;
      if (lane->pending.empty()) return;
      task = std::move(lane->pending.front());
      lane->pending.pop_front();
      wait_ms = lanes_wait_ms(clock_.steady_now(), task.enqueued_at);
      ++lane->active;
    }
    if (task.warn_after_ms != 0 && wait_ms > task.warn_after_ms) {
      VLOG_WARN(kLanesTarget, "task waited longer than " + std::to_string(task.warn_after_ms) + "ms in queue",
                {{"lane", lane->name}, {"task_id", task.id}, {"wait_ms", wait_ms}});
    }
    VLOG_INFO(kLanesTarget, "spawning lane task", {{"lane", lane->name}, {"task_id", task.id}});
    start_task(lane, std::move(task));
  }
}

void LaneManager::start_task(const std::shared_ptr<Lane>& lane, LaneTask task) {
  auto owned = std::make_shared<LaneTask>(std::move(task));
  try {
    tasks_->spawn([lane, owned](std::stop_token stop) { run_task(*lane, std::move(*owned), std::move(stop)); });
  } catch (const std::exception& e) {
    // No thread could be made: the task fails like any other, so its slot is released.
    finish_task(*lane, std::move(*owned), std::unexpected(std::string("failed to start lane task: ") + e.what()));
  }
}

void LaneManager::run_task(Lane& lane, LaneTask task, std::stop_token stop) {
  LaneResult result = lanes_run_work(task.work, std::move(stop));
  task.work = nullptr;  // release what the work holds before the slot is handed on
  finish_task(lane, std::move(task), std::move(result));
}

void LaneManager::finish_task(Lane& lane, LaneTask task, LaneResult result) {
  {
    std::lock_guard lock(lane.mutex);
    if (lane.active > 0) --lane.active;
  }
  lane.wake();
  if (result) {
    VLOG_DEBUG(kLanesTarget, "lane task completed", {{"lane", lane.name}, {"task_id", task.id}});
  } else {
    VLOG_WARN(kLanesTarget, "lane task failed", {{"lane", lane.name}, {"task_id", task.id}, {"error", result.error()}});
  }
  if (task.completion) (void)task.completion->send(std::move(result));
}

}  // namespace vexo::agent
