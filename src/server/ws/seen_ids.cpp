/*
 * One insert both tests and records an id; the 1001st empties the set.
 */
#include "server/ws/seen_ids.hpp"

namespace vexo::server::ws {

bool SeenMessageIds::first_time(const std::string& id) {
  if (!ids_.insert(id).second) return false;
  if (ids_.size() > kLimit) ids_.clear();
  return true;
}

}  // namespace vexo::server::ws
