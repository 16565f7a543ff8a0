// Role chat, the install of a role's dependencies, and the events that active bindings emit.
#include <mutex>
#include <nlohmann/json.hpp>

#include "db/queries/roles.hpp"
#include "server/chat/chat_context.hpp"
#include "server/chat/chat_dispatch.hpp"
#include "server/deps/cascade.hpp"
#include "server/deps/collectors.hpp"
#include "server/handlers/common/json_or_null.hpp"
#include "server/handlers/roles/role_shapes.hpp"
#include "server/handlers/roles/roles.hpp"

namespace vexo::server::handlers::roles {

namespace {

using Json = nlohmann::json;
using Outcome = std::expected<Json, common::AppError>;
namespace q = db::queries;

Outcome chat_send(const AppState& state, std::string_view id, const Json& body) {
  // The order of the tests matters: get_ref throws when the value is not a string, so the type is
  // checked before the text is looked at.
  const bool has_prompt = body.is_object() && body.contains("prompt") && body.at("prompt").is_string() &&
                          !body.at("prompt").get_ref<const std::string&>().empty();
  if (!has_prompt) return std::unexpected(common::AppError::validation("prompt is required"));
  {
    // The lock covers the lookup only and is released before the context is built and the prompt
    // dispatched, so a chat does not hold up activations.
    std::shared_lock lock(state.active_roles->mutex);
    if (!state.active_roles->roles.contains(std::string(id))) {
      return std::unexpected(
          common::AppError::validation("Role '" + std::string(id) + "' is not active. Activate it first."));
    }
  }
  // Built from the role id alone: role "r1" gives "role:r1:web" each time, so repeated web chats
  // with one role continue in the same session.
  const std::string session = "role:" + std::string(id) + ":web";
  chat_dispatch::DispatchRequest request;
  request.session_id = session;
  request.prompt = body.at("prompt").get<std::string>();
  request.channel = "web";
  request.role_id = std::string(id);
  request.lane = "main";
  request.context = build_chat_context(state.db, "role", id);
  request.origin = tools::Origin::User;
  chat_dispatch::dispatch(state, std::move(request), nullptr);
  // The answer carries the session id and a fixed status, not the reply of the role.
  return Json{{"sessionId", session}, {"roleId", id}, {"status", "dispatched"}};
}

// Works from the stored configuration, so the role need not be active.
Outcome chat_install_deps(const AppState& state, std::string_view id) {
  auto row = q::get_role(state.db, id);
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::unexpected(common::AppError::not_found());
  // Starts empty for each request, so an earlier install does not cause anything to be skipped in
  // this one.
  deps::VisitedSet visited;
  auto results = deps::install_dependencies(deps::collect_role_dependencies((*row)->frontmatter),
                                            deps::cascade_services(state), visited);
  return Json{{"roleId", id}, {"cascade", deps::to_json(results)}};
}

Outcome chat_event_sources(const db::DbPool& pool) {
  auto rows = q::role_workflow_query(pool);
  if (!rows) return std::unexpected(rows.error());
  Json sources = Json::array();
  for (const auto& row : *rows) {
    // The value has the form that register_bindings gives an emitted event, so it can be used as
    // the source of an event trigger. The label keeps the readable role name: role "Shop" emitting
    // "done" shows "Shop > done".
    sources.push_back(Json{{"value", agent_slug(row.role_name) + "." + row.emit},
                           {"label", row.role_name + " > " + row.emit},
                           {"roleName", row.role_name},
                           {"bindingName", row.binding_name},
                           {"description", json_or_null(row.description)}});
  }
  return Json{{"sources", std::move(sources)}};
}

}  // namespace

middleware::Answer chat(const AppState& state, std::string_view id, const RequestBody& body) {
  if (auto read = read_json_body(body); !read) return read.error();
  return to_answer(chat_send(state, id, Json::parse(body.bytes, nullptr, false)));
}

middleware::Answer install_deps(const AppState& state, std::string_view id) {
  return to_answer(chat_install_deps(state, id));
}

middleware::Answer event_sources(const AppState& state) { return to_answer(chat_event_sources(state.db)); }

}  // namespace vexo::server::handlers::roles
