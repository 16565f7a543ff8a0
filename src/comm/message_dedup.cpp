/*
 * Entries are appended in order of first sight, so the oldest is at the front and expiry can stop
 * at the first one still in the window.
 */
#include "comm/message_dedup.hpp"

#include <algorithm>

namespace vexo::comm {

bool MessageDedup::is_duplicate(const std::array<std::uint8_t, 16>& id) {
  const std::lock_guard lock(mutex_);
  const auto now = clock_.steady_now();
  while (!seen_.empty() && now - seen_.front().at > kWindow) seen_.pop_front();
  if (std::ranges::any_of(seen_, [&](const Seen& entry) { return entry.id == id; })) return true;
  if (seen_.size() >= kCapacity) seen_.pop_front();
  seen_.push_back({id, now});
  return false;
}

}  // namespace vexo::comm
