#pragma once
// AppState: the one record through which handlers, the WebSocket endpoints, the cloud-message handler and
// the background tasks reach the server's shared services. Built once at start-up and copied per request:
// the configuration by value, every other member as a shared handle to the single object made at start-up.
// A member whose service is not built yet holds an empty handle; nothing ever replaces a member afterwards.
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>

#include "agent/lanes.hpp"
#include "agent/memory/search_adapter.hpp"
#include "agent/memory/selector.hpp"
#include "agent/orchestration/concurrency.hpp"
#include "agent/orchestration/orchestrator_handle.hpp"
#include "agent/runner.hpp"
#include "common/oneshot.hpp"
#include "config/app_config.hpp"
#include "config/cli_detect.hpp"
#include "config/models.hpp"
#include "db/pool.hpp"
#include "pakt/hooks.hpp"
#include "server/client_hub.hpp"
#include "server/cloud/gateway_usage.hpp"
#include "tools/event_bus.hpp"
#include "tools/registry.hpp"
#include "tools/skills/loader.hpp"

// Services that later work builds; AppState only carries their (still empty) handles.
namespace vexo::agent::orchestration {
class RoleWorkerManager;
}  // namespace vexo::agent::orchestration
namespace vexo::agent::orchestration::advisors {
class AdvisorLoader;
class AdvisorDeliberator;
}  // namespace vexo::agent::orchestration::advisors
namespace vexo::mcp {
class McpBridge;
}
namespace vexo::pakt {
class AppRegistry;
}
namespace vexo::workflow {
class WorkflowManager;
class EventSubscriptions;
}  // namespace vexo::workflow
namespace vexo::browser {
class BrowserManager;
class ExtensionBridge;
}  // namespace vexo::browser
namespace vexo::comm {
class CommManager;
}

namespace vexo::server {

// A copy of the configuration with a second reference to the database pool.
struct ServiceContext {
  config::Config config;
  db::DbPool db;
};

// The cloud plan's name, "free" until the cloud says otherwise.
class PlanName {
 public:
  std::string get() const;
  void set(std::string name);

 private:
  mutable std::shared_mutex mutex_;
  std::string name_ = "free";
};

// A waiting agent run's request to the user, answered once through the UI socket and then removed.
template <class Answer>
class PendingRequests {
 public:
  // Registers a request id and returns the receiving end the run waits on.
  typename common::OneShot<Answer>::Receiver open(const std::string& id);
  // Delivers the answer of a registered id and removes it; false when the id is unknown.
  bool answer(const std::string& id, Answer value);
  std::size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, typename common::OneShot<Answer>::Sender> waiting_;
};

// Browser snapshots kept by the browser component, each with the time it was stored; the scheduler drops
// the ones older than kLifetime.
struct BrowserSnapshots {
  static constexpr std::chrono::seconds kLifetime{3600};
  struct Entry {
    std::string content;
    std::chrono::steady_clock::time_point stored_at;
  };
  std::mutex mutex;
  std::map<std::string, Entry> entries;
};

// A release file that is downloaded and verified but not installed yet: its path, version and SHA-256 (the
// installation hashes the file again against it). Start-up creates the slot empty; the automatic update task
// fills it, the apply route takes it out. The chat-run slot's content is chat dispatch's.
struct PendingUpdate {
  std::filesystem::path path;
  std::string version;
  std::string sha256;
};
struct UpdateSlot {
  std::mutex mutex;
  std::optional<PendingUpdate> update;
};
struct ChatRunSlot {
  std::shared_mutex mutex;
  std::optional<std::string> chat_id;
};

struct AppState {
  AppState(config::Config config_snapshot, db::DbPool pool) : config(std::move(config_snapshot)), db(std::move(pool)) {}

  config::Config config;                                              // snapshot taken at start
  db::DbPool db;                                                      // 1
  std::shared_ptr<const ServiceContext> service_context;              // 2
  std::shared_ptr<ClientHub> hub;                                     // 3
  std::shared_ptr<agent::Runner> runner;                              // 4
  std::shared_ptr<tools::ToolRegistry> tools;                         // 5
  std::shared_ptr<mcp::McpBridge> mcp_bridge;                         // 6: empty until built
  std::shared_ptr<pakt::AppRegistry> app_registry;                    // 7: empty until built
  std::shared_ptr<workflow::WorkflowManager> workflows;               // 8: empty until built
  std::shared_ptr<const config::ModelsConfig> models;                 // 9
  std::shared_ptr<const config::cli_detect::DetectedClis> clis;       // 10
  std::shared_ptr<agent::LaneManager> lanes;                          // 11
  std::shared_ptr<BrowserSnapshots> browser_snapshots;                // 12
  std::shared_ptr<browser::ExtensionBridge> extension_bridge;         // 13: the manager's bridge
  std::shared_ptr<comm::CommManager> comms;                           // 14: empty until built
  std::shared_ptr<PendingRequests<bool>> pending_approvals;           // 15
  std::shared_ptr<PendingRequests<std::string>> pending_questions;    // 16
  std::shared_ptr<UpdateSlot> update_slot;                            // 17
  std::shared_ptr<agent::CurrentRun> current_run;                     // 18: the runner's most recent run
  std::shared_ptr<pakt::HookDispatcher> app_hooks;                    // 19: the app hooks the runner calls
  std::optional<tools::EventBus> events;                              // 20: a sending handle
  std::shared_ptr<workflow::EventSubscriptions> event_subscriptions;  // 21: empty until built
  std::shared_ptr<PlanName> plan;                                     // 22
  tools::skills::SkillLoader skills;                                  // 23: copies share one skill map
  std::shared_ptr<agent::SharedRoles> active_roles;                   // 24: the same map the runner reads
  // 25: the workers of the enabled roles
  std::shared_ptr<agent::orchestration::RoleWorkerManager> role_workers;
  std::shared_ptr<ChatRunSlot> chat_run;            // 26
  std::shared_ptr<GatewayUsageSlot> gateway_usage;  // 27: filled by chat runs through the gateway
  // Not part of the record's fixed members: services start-up builds that handlers reach through it.
  std::shared_ptr<agent::orchestration::ConcurrencyController> concurrency;
  std::shared_ptr<agent::memory::selector::ModelSelector> selector;
  std::shared_ptr<agent::orchestration::OrchestratorSlot> orchestrator;  // filled once the orchestrator exists
  std::shared_ptr<agent::orchestration::advisors::AdvisorLoader> advisors;
  std::shared_ptr<agent::orchestration::advisors::AdvisorDeliberator> deliberation;
  // The bearer token that callers of the local MCP endpoint present (<data dir>/.agent-mcp-token).
  std::shared_ptr<const std::string> agent_mcp_token;
  std::shared_ptr<agent::memory::MemorySearcher> memory_searcher;  // full text only: no embedding provider
  std::shared_ptr<browser::BrowserManager> browser;                // owns the settings and the extension bridge
  // The bearer token the extension relay presents on /ws/extension (<data dir>/.extension-token).
  std::shared_ptr<const std::string> extension_token;
};

template <class Answer>
typename common::OneShot<Answer>::Receiver PendingRequests<Answer>::open(const std::string& id) {
  auto [sender, receiver] = common::OneShot<Answer>::make();
  std::lock_guard lock(mutex_);
  waiting_.insert_or_assign(id, std::move(sender));
  return std::move(receiver);
}

template <class Answer>
bool PendingRequests<Answer>::answer(const std::string& id, Answer value) {
  std::unique_lock lock(mutex_);
  auto found = waiting_.find(id);
  if (found == waiting_.end()) return false;
  auto sender = std::move(found->second);
  waiting_.erase(found);
  lock.unlock();
  (void)sender.send(std::move(value));
  return true;
}

template <class Answer>
std::size_t PendingRequests<Answer>::size() const {
  std::lock_guard lock(mutex_);
  return waiting_.size();
}

}  // namespace vexo::server
