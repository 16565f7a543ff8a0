#pragma once
// MemoryDebouncer: schedules memory extraction for a session 5 seconds after a run ends. A newer schedule
// of the same session cancels the one still waiting, so a burst of runs costs one extraction over the final
// conversation. The caller never waits for the extraction and learns nothing of its outcome.
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "agent/memory/extraction.hpp"
#include "common/clock.hpp"

namespace vexo::agent::memory {

class MemoryDebouncer {
 public:
  static constexpr std::chrono::seconds kDelay{5};
  using Extractor = std::function<void(const ExtractionJob&)>;

  // The process-wide debouncer, created on first use and never destroyed.
  static MemoryDebouncer& instance();

  // The clock times the delay and must outlive the debouncer.
  explicit MemoryDebouncer(common::Clock& clock = common::SystemClock::instance(),
                           Extractor extractor = run_extraction_job);
  // Cancels waiting extractions and waits for running ones.
  ~MemoryDebouncer();
  MemoryDebouncer(const MemoryDebouncer&) = delete;
  MemoryDebouncer& operator=(const MemoryDebouncer&) = delete;

  // Cancels the session's waiting extraction, if any, and starts a new one that runs the job after kDelay
  // unless it is cancelled first. Returns at once.
  void schedule(const std::string& session_id, ExtractionJob job);
  // Sessions with an extraction still waiting.
  std::size_t pending() const;

 private:
  struct Task {
    std::jthread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  void wait_then_extract(std::stop_token stop, std::string session_id, ExtractionJob job);

  common::Clock& clock_;
  const Extractor extractor_;
  mutable std::mutex mutex_;
  std::map<std::string, std::stop_source> pending_;
  std::vector<Task> tasks_;
};

}  // namespace vexo::agent::memory
