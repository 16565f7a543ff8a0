/*
 * Collects lines per tag under one mutex; they pile up until forget drops the tag.
 */
#include "sandbox/violation.hpp"

namespace vexo::sandbox {

void ViolationStore::add(const std::string& tag, std::string line) {
  std::lock_guard lock(mutex_);
  lines_[tag].push_back(std::move(line));
}

std::vector<std::string> ViolationStore::lines_for(const std::string& tag) const {
  std::lock_guard lock(mutex_);
  const auto it = lines_.find(tag);
  // Copied under the lock, so later changes cannot reach the caller's list.
  return it == lines_.end() ? std::vector<std::string>{} : it->second;
}

void ViolationStore::forget(const std::string& tag) {
  std::lock_guard lock(mutex_);
  lines_.erase(tag);
}

}  // namespace vexo::sandbox
