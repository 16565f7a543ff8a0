#pragma once
// The app packages' place in the server: the registry's quarantine reaches the UI, the installed apps are
// discovered and launched in the background, and the supervisor watches them until the server ends.
#include <memory>
#include <string>
#include <thread>

#include "common/periodic_timer.hpp"
#include "pakt/registry.hpp"
#include "server/client_hub.hpp"

namespace vexo::server {

// Publishes "tool_quarantined" {"toolId", "reason"} on the hub.
void on_tool_quarantined(ClientHub& hub, const std::string& key, const std::string& reason);

// Runs the registry's discovery; a failure of the whole scan is logged as "tool discovery failed: ".
void discover_tools(const std::shared_ptr<pakt::AppRegistry>& registry);

// The running app-package services: the discovery thread and the supervisor's timer. Destroying it stops the
// supervisor, waits for the discovery and stops every app still running.
class AppPackages {
 public:
  // The quarantine handler is set before discovery starts, so no quarantine misses the UI.
  AppPackages(std::shared_ptr<pakt::AppRegistry> registry, std::shared_ptr<ClientHub> hub);
  ~AppPackages();
  AppPackages(const AppPackages&) = delete;
  AppPackages& operator=(const AppPackages&) = delete;

 private:
  std::shared_ptr<pakt::AppRegistry> registry_;
  std::jthread discovery_;
  std::unique_ptr<common::PeriodicTimer> supervisor_;
};

}  // namespace vexo::server
