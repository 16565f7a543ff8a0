#pragma once
// LaneManager: the named work lanes through which the server starts agent work beside the request that
// caused it. Each lane is a first-in-first-out queue drained by a pump thread of its own; a lane may cap how
// many of its tasks run at once ("desktop" runs one at a time). Queueing never waits and never fails; the
// outcome of a task goes only to the log (and to its optional completion notifier).
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/clock.hpp"
#include "common/oneshot.hpp"

namespace vexo::agent {

// What a lane task's work produced: success, or an error text.
using LaneResult = std::expected<void, std::string>;

// A unit of work on a lane, built by the caller and owned by the manager once queued.
struct LaneTask {
  std::string id;                          // every log line about the task carries it as task_id
  std::string description;                 // what the task is, e.g. "chat:<session id>"
  common::Clock::TimePoint enqueued_at{};  // monotonic instant taken by the caller when it built the task
  // The job itself (may own move-only state). Its token is requested only when the manager is destroyed, so
  // that blocked work can end.
  std::move_only_function<LaneResult(std::stop_token)> work;
  std::uint64_t warn_after_ms = 0;  // a longer wait in the queue is logged when the task starts; 0 = never
  std::optional<common::OneShot<LaneResult>::Sender> completion;  // receives the work's result, if given
};

// One row of LaneManager::stats().
struct LaneStats {
  std::string name;
  std::uint64_t active = 0;          // started and not yet finished
  std::uint64_t queued = 0;          // waiting in the queue
  std::uint64_t max_concurrent = 0;  // 0 = no limit
  bool operator==(const LaneStats&) const = default;
};

// One lane of the fixed table: its name, its cap (0 = no limit) and the text the settings API lists.
struct LaneInfo {
  std::string_view name;
  std::uint64_t max_concurrent;
  std::string_view description;
};

// The eight lanes, in table order.
const std::vector<LaneInfo>& lane_table();

class LaneManager {
 public:
  // Builds the eight lanes and starts one pump per lane. The clock measures queue waits.
  explicit LaneManager(common::Clock& clock = common::SystemClock::instance());
  // Stops the pumps (queued tasks are never started), asks running work to stop and waits for it.
  ~LaneManager();
  LaneManager(const LaneManager&) = delete;
  LaneManager& operator=(const LaneManager&) = delete;

  // Queues the task on the named lane (exact match; any other name falls back to "main" with a WARN) and
  // wakes the lane's pump. Never blocks beyond the lane's own lock.
  void enqueue(std::string_view lane, LaneTask task);

  // One row per lane, sorted by name; each row is read under its own lane's lock.
  std::vector<LaneStats> stats() const;

  // Ends every pump; tasks still queued are never started, running ones go on.
  void shutdown();

 private:
  struct Lane;
  class TaskThreads;

  void pump(std::stop_token stop, const std::shared_ptr<Lane>& lane);
  void drain(const std::shared_ptr<Lane>& lane);
  void start_task(const std::shared_ptr<Lane>& lane, LaneTask task);
  static void run_task(Lane& lane, LaneTask task, std::stop_token stop);
  static void finish_task(Lane& lane, LaneTask task, LaneResult result);

  common::Clock& clock_;
  std::map<std::string, std::shared_ptr<Lane>, std::less<>> lanes_;
  std::unique_ptr<TaskThreads> tasks_;
  std::stop_source shutdown_;
  std::vector<std::jthread> pumps_;  // last: pumps start once everything they use exists
};

}  // namespace vexo::agent
