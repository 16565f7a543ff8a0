#pragma once
// Semaphore: a counting semaphore that serves waiters in arrival order, with permits that give themselves
// back when dropped. A waiter whose stop token fires leaves the queue without taking a permit.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>

namespace vexo::agent::orchestration {

class Semaphore;

// One permit of a semaphore; destroying it (unless moved from) returns the permit. Keeps the semaphore alive.
class SemaphorePermit {
 public:
  SemaphorePermit(SemaphorePermit&& other) noexcept = default;
  SemaphorePermit& operator=(SemaphorePermit&& other) noexcept;
  SemaphorePermit(const SemaphorePermit&) = delete;
  SemaphorePermit& operator=(const SemaphorePermit&) = delete;
  ~SemaphorePermit();

 private:
  friend class Semaphore;
  explicit SemaphorePermit(std::shared_ptr<Semaphore> owner) : owner_(std::move(owner)) {}
  std::shared_ptr<Semaphore> owner_;
};

class Semaphore : public std::enable_shared_from_this<Semaphore> {
 public:
  // Semaphores live behind shared pointers so that permits can outlive their holder's other references.
  static std::shared_ptr<Semaphore> create(std::size_t permits);

  // Waits, first come first served, for a permit; nothing when stop was requested first.
  std::optional<SemaphorePermit> acquire(std::stop_token stop = {});
  // Takes a permit only when one is free and nobody is waiting.
  std::optional<SemaphorePermit> try_acquire();

  std::size_t available() const;
  std::size_t waiting() const;

 private:
  explicit Semaphore(std::size_t permits) : available_(permits) {}
  friend class SemaphorePermit;
  void release();

  mutable std::mutex mutex_;
  std::condition_variable_any changed_;
  std::deque<std::uint64_t> queue_;
  std::uint64_t next_ticket_ = 0;
  std::size_t available_;
};

}  // namespace vexo::agent::orchestration
