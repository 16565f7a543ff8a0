#pragma once
// WorkflowManagerImpl: the server's workflow manager. Catalogue queries read the store afresh each time;
// runs go on in detached threads registered in active_runs (and, for role automations, role_runs) until
// they end.
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "agent/provider_list.hpp"
#include "config/app_config.hpp"
#include "db/pool.hpp"
#include "db/queries/workflows.hpp"
#include "server/client_hub.hpp"
#include "tools/event_bus.hpp"
#include "tools/registry.hpp"
#include "tools/skills/loader.hpp"
#include "workflow/definition.hpp"
#include "workflow/engine.hpp"
#include "workflow/manager.hpp"

namespace vexo::server {

// The services a manager is built from, each shared with the rest of the server.
struct WorkflowManagerServices {
  config::Config config;
  db::DbPool db;
  std::shared_ptr<agent::ProviderList> providers;
  std::shared_ptr<tools::ToolRegistry> tools;
  std::shared_ptr<ClientHub> hub;
  std::optional<tools::EventBus> event_bus;
  std::optional<tools::skills::SkillLoader> skill_loader;
};

class WorkflowManagerImpl final : public workflow::WorkflowManager,
                                  public std::enable_shared_from_this<WorkflowManagerImpl> {
 public:
  static std::shared_ptr<WorkflowManagerImpl> create(WorkflowManagerServices services);

  std::vector<workflow::WorkflowInfo> list() override;
  std::expected<workflow::WorkflowInfo, std::string> install(const std::string& code) override;
  std::expected<void, std::string> uninstall(const std::string& id_or_name) override;
  std::expected<workflow::WorkflowInfo, std::string> find(const std::string& query) override;
  std::expected<std::string, std::string> run(const std::string& workflow_id, nlohmann::json inputs,
                                              const std::string& trigger_type, tools::Origin origin) override;
  std::expected<workflow::WorkflowRunInfo, std::string> get_run(const std::string& run_id) override;
  std::vector<workflow::WorkflowRunInfo> list_runs(const std::string& workflow_id, std::int64_t limit) override;
  std::expected<bool, std::string> toggle(const std::string& workflow_id) override;
  std::expected<workflow::WorkflowInfo, std::string> create(const std::string& name,
                                                            const std::string& definition) override;
  std::expected<std::string, std::string> run_inline(std::string definition, nlohmann::json inputs,
                                                     const std::string& trigger_type, const std::string& role_id,
                                                     std::optional<std::string> emit, tools::Origin origin) override;
  std::expected<void, std::string> cancel(const std::string& run_id) override;
  void cancel_role_runs(const std::string& role_id) override;

  // The definition of a stored workflow: its directory's workflow.json when there is one, else the row's.
  std::expected<workflow::WorkflowDef, std::string> load_definition(const db::queries::WorkflowRow& row) const;
  workflow::WorkflowInfo to_info(const db::queries::WorkflowRow& row) const;
  static workflow::WorkflowRunInfo run_info(const db::queries::WorkflowRunRow& row);
  // Only the first five bytes of a name decide: "mcp__" tools are not offered to role automations.
  static bool passes_inline_filter(std::string_view tool_name);

  // The ids of the runs still active, and the role index (for tests and diagnostics).
  std::vector<std::string> active_run_ids() const;
  std::map<std::string, std::vector<std::string>> role_run_ids() const;
  // Waits until no run is active; false when the time ran out.
  bool wait_until_idle(std::chrono::milliseconds timeout) const;

 private:
  explicit WorkflowManagerImpl(WorkflowManagerServices services) : services_(std::move(services)) {}

  // What a background run needs besides the manager itself.
  struct RunTask {
    std::string run_id;
    std::string trigger_type;
    workflow::WorkflowDef definition;
    nlohmann::json inputs;
    std::shared_ptr<workflow::RunControl> control;
    tools::Origin origin;
    std::string workflow_id;  // installed runs
    std::string name;         // the row's name (installed) or the definition's (inline)
    std::string role_id;      // inline runs
    std::optional<std::string> emit;
  };

  void execute_in_background(RunTask task);
  void execute_inline_in_background(RunTask task);
  workflow::ExecuteRequest engine_request(const RunTask& task, workflow::ToolList tools, const std::string& entity_type,
                                          const std::string& entity_id, const std::string& session_key) const;
  std::optional<workflow::SkillTexts> skill_texts(const workflow::WorkflowDef& definition) const;
  void post_automation_message(const std::string& chat_id, const std::string& content) const;
  std::shared_ptr<workflow::RunControl> register_run(const std::string& run_id, const std::string* role_id);
  void unregister_run(const std::string& run_id, const std::string* role_id);
  void start_detached(RunTask task, bool inline_run);

  WorkflowManagerServices services_;
  mutable std::mutex active_mutex_;
  mutable std::condition_variable active_changed_;
  std::map<std::string, std::shared_ptr<workflow::RunControl>> active_runs_;
  mutable std::mutex role_mutex_;
  std::map<std::string, std::vector<std::string>> role_runs_;
};

}  // namespace vexo::server
