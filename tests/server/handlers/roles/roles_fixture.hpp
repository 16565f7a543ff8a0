#pragma once
// The roles routes over a temporary data directory and database, with the registry, the event subscriptions
// and real role workers over a fake workflow manager.
#include <nlohmann/json.hpp>
#include <string>

#include "agent/orchestration/role_worker.hpp"
#include "server/handlers/common/routes_fixture.hpp"
#include "server/handlers/roles/roles.hpp"
#include "server/startup/role_workers.hpp"
#include "support/fake_workflow_manager.hpp"
#include "workflow/events.hpp"

namespace vexo::test {

inline constexpr const char* kWriterMd = "---\nname: Writer\ndescription: Writes\n---\nYou write.\n";

class RolesFixture {
 public:
  RolesFixture() : api([](server::ApiHandlers& table) { server::handlers::roles::add_routes(table); }) {
    auto& state = api.state();
    state.active_roles = std::make_shared<agent::SharedRoles>();
    state.event_subscriptions = std::make_shared<workflow::EventSubscriptions>();
    state.workflows = workflows;
    state.role_workers = server::make_role_workers(api.pool(), workflows, state.event_subscriptions);
  }

  // A role created in definition mode; its id.
  std::string create(const std::string& role_md, const nlohmann::json& role_json = nullptr) {
    nlohmann::json body{{"roleMd", role_md}};
    if (!role_json.is_null()) body["roleJson"] = role_json;
    const auto [status, answer] = api.send("POST", "/api/v1/roles", body);
    EXPECT_EQ(status, 200) << answer.dump();
    return answer["role"].value("id", "");
  }
  nlohmann::json role(const std::string& id) { return api.call("GET", "/api/v1/roles/" + id).second["role"]; }
  // "source|role|binding" of every subscription, in table order.
  std::vector<std::string> subscriptions() const {
    std::vector<std::string> out;
    for (const auto& s : api_state().event_subscriptions->all())
      out.push_back(s.source + "|" + s.role + "|" + s.binding);
    return out;
  }
  const server::AppState& api_state() const { return const_cast<RoutesFixture&>(api).state(); }

  std::shared_ptr<FakeWorkflowManager> workflows = std::make_shared<FakeWorkflowManager>();
  RoutesFixture api;
};

}  // namespace vexo::test
