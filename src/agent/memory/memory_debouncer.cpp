/*
 * Runs each scheduled job on its own thread, which sleeps through the delay and then calls the
 * extractor. pending_ holds the stop source of each session still waiting, and tasks_ owns the
 * threads until they are joined. mutex_ guards both.
 */
#include "agent/memory/memory_debouncer.hpp"

#include <atomic>

#include "common/log.hpp"

namespace vexo::agent::memory {

MemoryDebouncer& MemoryDebouncer::instance() {
  static MemoryDebouncer* const debouncer = new MemoryDebouncer();
  return *debouncer;
}

MemoryDebouncer::MemoryDebouncer(common::Clock& clock, Extractor extractor)
    : clock_(clock), extractor_(std::move(extractor)) {}

MemoryDebouncer::~MemoryDebouncer() {
  std::vector<Task> tasks;
  {
    std::lock_guard lock(mutex_);
    for (auto& [session, token] : pending_) token.request_stop();
    // The threads are moved out and joined without the lock, because a waking task needs mutex_
    // and would deadlock with a join made under it.
    tasks.swap(tasks_);
  }
  tasks.clear();  // joins
}

void MemoryDebouncer::schedule(const std::string& session_id, ExtractionJob job) {
  std::lock_guard lock(mutex_);
  std::erase_if(tasks_, [](const Task& t) { return t.done->load(); });  // finished threads join at once
  if (auto it = pending_.find(session_id); it != pending_.end()) {
    it->second.request_stop();
    pending_.erase(it);
  }
  std::stop_source token;
  auto done = std::make_shared<std::atomic<bool>>(false);
  pending_.emplace(session_id, token);
  tasks_.push_back(Task{.thread = std::jthread([this, token, done, session_id, job = std::move(job)]() mutable {
                          wait_then_extract(token.get_token(), session_id, std::move(job));
                          done->store(true);
                        }),
                        .done = done});
}

void MemoryDebouncer::wait_then_extract(std::stop_token stop, std::string session_id, ExtractionJob job) {
  if (!clock_.sleep_for(kDelay, stop)) return;
  {
    // schedule cancels under this same mutex, so a job is either cancelled here or has left
    // pending_ and will run.
    std::lock_guard lock(mutex_);
    if (stop.stop_requested()) return;  // cancelled between the wake-up and here
    // Only this task's own entry is removed: a newer schedule's entry stays cancellable.
    if (auto it = pending_.find(session_id); it != pending_.end() && it->second.get_token() == stop) pending_.erase(it);
  }
  // Runs unlocked and can no longer be cancelled by a newer schedule.
  extractor_(job);
}

std::size_t MemoryDebouncer::pending() const {
  std::lock_guard lock(mutex_);
  return pending_.size();
}

}  // namespace vexo::agent::memory
