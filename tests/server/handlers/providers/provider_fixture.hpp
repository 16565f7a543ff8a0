#pragma once
// The shared state the provider and agent routes run on: a migrated database in a temporary data directory
// (also the home of models.yaml), the catalogue start-up would load, a selector and a runner with a live
// provider list, a tool registry and lanes. Helpers store profiles and read the live list back.
#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "agent/lanes.hpp"
#include "agent/memory/selector.hpp"
#include "agent/runner.hpp"
#include "config/data_dir.hpp"
#include "config/models.hpp"
#include "db/queries/provider_profiles.hpp"
#include "server/app_state.hpp"
#include "server/handlers/chats/chats_fixture.hpp"
#include "tools/registry.hpp"

namespace vexo::test {

// A profile row as a test stores it (created_at/updated_at by the database).
struct ProfileRow {
  std::string id;
  std::string provider;
  std::string api_key = "key";
  std::optional<std::string> model = std::nullopt;
  std::optional<std::string> base_url = std::nullopt;
  std::optional<std::int64_t> priority = 50;
  std::optional<std::int64_t> is_active = 1;
  std::optional<std::string> metadata = std::nullopt;
  std::optional<std::string> auth_type = std::nullopt;
};

class ProviderState : public ChatsDb {
 public:
  explicit ProviderState(std::vector<ai::ProviderPtr> live = {}) {
    state_ = std::make_shared<server::AppState>(config::Config::defaults(), pool());
    auto catalogue = std::make_shared<const config::ModelsConfig>(config::models::load_models_config());
    state_->models = catalogue;
    state_->clis = std::make_shared<const config::cli_detect::DetectedClis>();
    state_->selector = std::make_shared<agent::memory::selector::ModelSelector>(*catalogue);
    state_->tools = std::make_shared<tools::ToolRegistry>(tools::ToolPolicy::defaults());
    state_->lanes = std::make_shared<agent::LaneManager>();
    state_->concurrency = std::make_shared<agent::orchestration::ConcurrencyController>();
    // Objective detection would send the live providers a request of its own.
    agent::RunExtensions extensions;
    extensions.objectives = std::make_shared<agent::ObjectiveDetector>();
    agent::RunServices services{.sessions = agent::SessionStore(pool()),
                                .providers = std::make_shared<agent::ProviderList>(),
                                .tools = state_->tools,
                                .db = pool(),
                                .selector = state_->selector,
                                .concurrency = state_->concurrency,
                                .hooks = std::make_shared<pakt::HookDispatcher>(),
                                .roles = std::make_shared<agent::SharedRoles>(),
                                .skills = std::nullopt,
                                .clock = nullptr,
                                .extensions = std::move(extensions)};
    services.providers->replace(std::move(live));
    state_->runner = std::make_shared<agent::Runner>(std::move(services), std::make_shared<agent::CurrentRun>());
  }
  ~ProviderState() { state_->lanes.reset(); }

  server::AppState& state() const { return *state_; }
  std::filesystem::path data_dir() const { return config::data_dir().value_or(std::filesystem::path(".")); }

  void profile(const ProfileRow& row) const {
    exec(
        "INSERT INTO auth_profiles (id, name, provider, api_key, model, base_url, priority, is_active, metadata, "
        "auth_type, created_at, updated_at) VALUES (?1, ?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, 100, 100)",
        row.id, row.provider, row.api_key, row.model, row.base_url, row.priority, row.is_active, row.metadata,
        row.auth_type);
  }

  // The ids of the runner's live providers, in order.
  std::vector<std::string> live_ids() const {
    std::vector<std::string> ids;
    for (const auto& provider : state_->runner->services().providers->snapshot()) ids.emplace_back(provider->id());
    return ids;
  }
  ai::ProviderPtr live(std::size_t index) const {
    auto list = state_->runner->services().providers->snapshot();
    return index < list.size() ? list[index] : nullptr;
  }

 private:
  std::shared_ptr<server::AppState> state_;
};

}  // namespace vexo::test
