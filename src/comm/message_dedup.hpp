#pragma once
// MessageDedup: drops messages the gateway delivers more than once. An id is a repeat when it was first seen
// less than 300 seconds ago (a repeat does not extend the window); at most 1000 ids are remembered, the
// oldest forgotten first. One per plugin, kept across reconnects, so a redelivery after a reconnect is
// still recognised.
#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>

#include "common/clock.hpp"

namespace vexo::comm {

class MessageDedup {
 public:
  static constexpr std::chrono::seconds kWindow{300};
  static constexpr std::size_t kCapacity = 1000;

  explicit MessageDedup(const common::Clock& clock = common::SystemClock::instance()) : clock_(clock) {}

  // True for a repeat within the window (skip the message); false for a new id, which is recorded.
  bool is_duplicate(const std::array<std::uint8_t, 16>& id);

 private:
  struct Seen {
    std::array<std::uint8_t, 16> id;
    common::Clock::TimePoint at;
  };
  const common::Clock& clock_;
  std::mutex mutex_;
  std::deque<Seen> seen_;
};

}  // namespace vexo::comm
