#pragma once
// Runner: the one shared entry through which chat dispatch, the scheduler, sub-agents and the MCP endpoint
// start agent runs. run() checks what must hold before a run may start (a provider, the session, the
// user's message stored), starts the run on its own thread and hands back the run's event channel at once.
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <shared_mutex>
#include <stop_token>
#include <string>
#include <vector>

#include "agent/complete_once.hpp"
#include "agent/memory/selector.hpp"
#include "agent/orchestration/concurrency.hpp"
#include "agent/orchestration/steering.hpp"
#include "agent/provider_list.hpp"
#include "agent/run_seams.hpp"
#include "agent/session_store.hpp"
#include "ai/provider.hpp"
#include "ai/provider_error.hpp"
#include "common/clock.hpp"
#include "db/pool.hpp"
#include "pakt/role.hpp"
#include "tools/registry.hpp"
#include "tools/role/active_roles.hpp"
#include "tools/skills/loader.hpp"

namespace vexo::pakt {
class HookDispatcher;
}

namespace vexo::agent {

// A role whose persona a run can take.
struct RoleEntry {
  std::string id;
  std::string name;         // the agent's name while the run takes the role
  std::string role_prompt;  // replaces the default identity paragraph of the base prompt
  nlohmann::json config;
  std::string role_md{};                          // the role's whole ROLE.md text
  std::optional<pakt::RoleConfig> role_config{};  // its stored configuration, when that reads
  std::optional<std::string> channel_id{};        // the channel the role is attached to
};

// The roles by id, behind a read-write lock held for one lookup only; the role tool reaches it as its
// active-role map (an entry's channel stays as it is through the tool's changes).
struct SharedRoles final : tools::role_tool::ActiveRoles {
  mutable std::shared_mutex mutex;
  std::map<std::string, RoleEntry> roles;
  // A copy of the role, or nothing when the id names none.
  std::optional<RoleEntry> find(const std::string& id) const;

  void put(tools::role_tool::ActiveRole role) override;
  std::vector<tools::role_tool::ActiveRole> entries() const override;
  bool update(const std::string& id, const std::function<void(tools::role_tool::ActiveRole&)>& change) override;
  void remove(const std::string& id) override;
  std::vector<tools::role_tool::ActiveRole> remove_if(
      const std::function<bool(const tools::role_tool::ActiveRole&)>& pick, bool first_only) override;
};

// The most recently started run, as the local API's handlers see it; tools called from outside a run (the
// MCP endpoint) run under its context.
struct CurrentRun {
  std::mutex mutex;
  std::string session_key;
  std::string session_id;
  std::string user_id;
  tools::Origin origin = tools::Origin::User;
  std::optional<std::map<std::string, bool>> permissions;
  std::optional<std::map<std::string, std::string>> resource_grants;

  // A copy of the run's tool context, taken under the lock.
  tools::ToolContext tool_context();
};

// What a caller hands to Runner::run.
struct RunRequest {
  std::string session_key;                                 // empty: "default"
  std::string prompt;                                      // empty: no user message is stored
  std::string system;                                      // non-empty replaces the built base prompt
  std::string model_override;                              // model named for this run
  std::string user_id;                                     // owner of the session; also handed to every tool call
  std::string channel;                                     // empty: from the session key, else "web"
  std::string force_skill;                                 // skill the run must use
  std::string role_id;                                     // role whose persona the run takes
  std::vector<ai::ImageContent> images;                    // attached to the user message
  std::optional<std::string> model_preference;             // used when model_override is empty
  std::optional<std::string> personality;                  // placed before the base system prompt
  std::stop_token cancel;                                  // cancels the run; the caller keeps its source
  std::size_t max_iterations = 0;                          // 0: 100
  std::optional<std::map<std::string, bool>> permissions;  // tool category -> allowed
  std::optional<std::map<std::string, std::string>> resource_grants;  // resource -> grant ("deny" refuses)
  bool skip_memory_extract = false;                                   // no memory extraction at the end of the run
  tools::Origin origin = tools::Origin::User;                         // origin of the run's tool calls
  // Told of every rate-limit report of the run's provider answers (the caller keeps the gateway's quota).
  std::function<void(const ai::RateLimitInfo&)> on_rate_limit{};
  // Given every event of the run, in order, on the run's own thread, instead of the returned channel, which
  // then only closes when the run has ended. Spares the caller a thread hand-off per event; must not block.
  std::function<void(ai::StreamEvent)> on_event{};
};

// The receiving end of a run's events; closed once the run has sent its last event (Done) (see
// RunRequest::on_event).
using RunEvents = ai::StreamReceiver;

// Everything a run shares with the runner and with other runs.
struct RunServices {
  SessionStore sessions;
  std::shared_ptr<ProviderList> providers = std::make_shared<ProviderList>();
  std::shared_ptr<tools::ToolRegistry> tools;
  db::DbPool db;
  std::shared_ptr<memory::selector::ModelSelector> selector;
  std::shared_ptr<orchestration::ConcurrencyController> concurrency;
  std::shared_ptr<pakt::HookDispatcher> hooks;
  std::shared_ptr<SharedRoles> roles = std::make_shared<SharedRoles>();
  std::optional<tools::skills::SkillLoader> skills;
  // Times the retry pauses and the tool time limit; must outlive every run. Null: the system clock.
  common::Clock* clock = nullptr;
  RunExtensions extensions;
};

class Runner {
 public:
  // Fills the defaults of the extensions: app hooks through `hooks`, memory from `db` with extraction on
  // the process-wide debouncer, screenshot descriptions, auto-continuation and objective detection, each
  // side call going to the first provider of the list.
  Runner(RunServices services, std::shared_ptr<CurrentRun> current_run);

  // Starts one run and returns its events at once, or refuses it with a request error ("No AI providers
  // configured. ...", "session error: ...", "failed to store message: ...") before anything is started.
  std::expected<RunEvents, ai::ProviderError> run(RunRequest request) const;

  // One prompt, one answer from the first live provider (runner::complete_once over this runner's list).
  std::expected<runner::CompletionText, ai::ProviderError> complete_once(std::string_view prompt,
                                                                         std::stop_token stop = {}) const;

  // Installs a rebuilt provider list: swaps it in under the list's write lock (held for the swap only), then
  // gives the selector the new provider ids and these aliases. Runs already started keep their providers.
  void reload_providers(std::vector<ai::ProviderPtr> providers,
                        const std::map<std::string, std::string>& aliases) const;

  const RunServices& services() const { return services_; }
  const orchestration::steering::SteeringPipeline& steering() const { return steering_; }

 private:
  orchestration::steering::SteeringPipeline steering_;
  RunServices services_;
  std::shared_ptr<CurrentRun> current_run_;
};

}  // namespace vexo::agent
