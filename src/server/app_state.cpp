/*
 * Readers copy the name under a shared lock; a writer replaces it exclusively.
 */
#include "server/app_state.hpp"

namespace vexo::server {

std::string PlanName::get() const {
  std::shared_lock lock(mutex_);
  return name_;
}

void PlanName::set(std::string name) {
  std::unique_lock lock(mutex_);
  name_ = std::move(name);
}

}  // namespace vexo::server
