#pragma once
// ResourcePermit: an exclusive lock with one permit, handed to waiters in the order they asked. A waiter
// whose stop token fires leaves the queue without ever holding the permit.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <stop_token>

namespace vexo::tools {

class ResourcePermit {
 public:
  // Holding the permit; destroying (or moving from and destroying) the guard hands it on.
  class Guard {
   public:
    Guard(Guard&& other) noexcept : permit_(other.permit_) { other.permit_ = nullptr; }
    Guard& operator=(Guard&& other) noexcept;
    Guard(const Guard&) = delete;
    ~Guard();

   private:
    friend class ResourcePermit;
    explicit Guard(ResourcePermit* permit) : permit_(permit) {}
    ResourcePermit* permit_;
  };

  ResourcePermit() = default;
  ResourcePermit(const ResourcePermit&) = delete;
  ResourcePermit& operator=(const ResourcePermit&) = delete;

  // Waits for the permit, first come first served; nothing when stop was requested first.
  std::optional<Guard> acquire(std::stop_token stop);
  // Number of callers waiting right now (for tests that line callers up).
  std::size_t waiting() const;

 private:
  void release();

  mutable std::mutex mutex_;
  std::condition_variable_any changed_;
  std::deque<std::uint64_t> queue_;
  std::uint64_t next_ticket_ = 0;
  bool held_ = false;
};

}  // namespace vexo::tools
