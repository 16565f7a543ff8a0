#pragma once
// The role tool's handle on the role workers. The tool is registered before the workers exist, so start-up
// connects them later; until then stopping and restarting do nothing (no worker runs yet either).
#include <functional>
#include <mutex>
#include <string>

namespace vexo::tools::role_tool {

class RoleWorkerLink {
 public:
  using Stop = std::function<void(const std::string& role_id)>;
  // Restarts the role's worker only when one is running.
  using RestartRunning = std::function<void(const std::string& role_id, const std::string& name)>;

  void connect(Stop stop, RestartRunning restart);
  // Stops and forgets the role's worker, if any.
  void stop(const std::string& role_id) const;
  // Restarts a running worker so that it reads the role's bindings again.
  void restart_running(const std::string& role_id, const std::string& name) const;

 private:
  mutable std::mutex mutex_;
  Stop stop_;
  RestartRunning restart_;
};

}  // namespace vexo::tools::role_tool
