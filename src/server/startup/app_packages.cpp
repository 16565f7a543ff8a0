/*
 * Ties the app registry to the UI and to the server's lifetime. Construction sets the quarantine
 * handler, starts discovery on its own thread and then the supervisor; both report to clients
 * through the shared hub.
 */
#include "server/startup/app_packages.hpp"

#include <nlohmann/json.hpp>

#include "common/log.hpp"
#include "pakt/supervisor.hpp"

namespace vexo::server {
namespace {

constexpr const char* kAppPackagesTarget = "vexo_server";

}  // namespace

void on_tool_quarantined(ClientHub& hub, const std::string& key, const std::string& reason) {
  hub.send("tool_quarantined", nlohmann::json{{"toolId", key}, {"reason", reason}});
}

void discover_tools(const std::shared_ptr<pakt::AppRegistry>& registry) {
  if (auto done = registry->load_installed(); !done) {
    VLOG_WARN(kAppPackagesTarget, "tool discovery failed: " + done.error().message());
  }
}

AppPackages::AppPackages(std::shared_ptr<pakt::AppRegistry> registry, std::shared_ptr<ClientHub> hub)
    : registry_(std::move(registry)) {
  registry_->set_quarantine_handler(
      [hub](std::string key, std::string reason) { on_tool_quarantined(*hub, key, reason); });
  discovery_ = std::jthread([registry = registry_] { discover_tools(registry); });
  supervisor_ = pakt::Supervisor::run(
      registry_, [hub](const std::string& type, const nlohmann::json& data) { hub->send(type, data); },
      common::SystemClock::instance());
}

// The order matters: the supervisor goes first so it does not watch apps being stopped, and
// discovery is joined before stop_all so it cannot launch an app afterwards. The jthread's own
// join would come too late, after this body.
AppPackages::~AppPackages() {
  supervisor_.reset();
  if (discovery_.joinable()) discovery_.join();
  registry_->stop_all();
}

}  // namespace vexo::server
