/*
 * Keeps two callbacks behind one mutex and forwards each request to a copy of the matching one,
 * taken under the lock.
 */
#include "tools/role/worker_link.hpp"

namespace vexo::tools::role_tool {

void RoleWorkerLink::connect(Stop stop, RestartRunning restart) {
  std::lock_guard lock(mutex_);
  stop_ = std::move(stop);
  restart_ = std::move(restart);
}

void RoleWorkerLink::stop(const std::string& role_id) const {
  Stop stop;
  {
    std::lock_guard lock(mutex_);
    stop = stop_;
  }
  // Runs after the lock is released, so a callback may use this link again without deadlocking.
  if (stop) stop(role_id);
}

void RoleWorkerLink::restart_running(const std::string& role_id, const std::string& name) const {
  RestartRunning restart;
  {
    std::lock_guard lock(mutex_);
    restart = restart_;
  }
  if (restart) restart(role_id, name);
}

}  // namespace vexo::tools::role_tool
