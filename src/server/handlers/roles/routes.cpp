/*
 * Binds the role handlers to the names under which the API table looks them up. Each entry is a
 * small adapter that takes the state, path parameters, raw query or body out of the call and
 * passes on what its handler needs; the handlers themselves know nothing of the table.
 */
#include "server/handlers/roles/roles.hpp"

namespace vexo::server::handlers::roles {

namespace {

RequestBody routes_body(const ApiCall& call) { return RequestBody{call.content_type, call.body}; }

}  // namespace

void add_routes(ApiHandlers& table) {
  // The full key is the prefix plus the short name, as in "server::handlers::roles::list". The
  // adapters capture nothing, so they stay valid after this local string is gone.
  const std::string prefix = "server::handlers::roles::";
  table[prefix + "list"] = [](const ApiCall& c) { return list(c.state, c.raw_query); };
  table[prefix + "create"] = [](const ApiCall& c) { return create(c.state, routes_body(c)); };
  table[prefix + "get"] = [](const ApiCall& c) { return get(c.state, c.param("id")); };
  table[prefix + "update"] = [](const ApiCall& c) { return update(c.state, c.param("id"), routes_body(c)); };
  // The route name is "delete", but the function is called remove because delete is a C++ keyword.
  table[prefix + "delete"] = [](const ApiCall& c) { return remove(c.state, c.param("id")); };
  table[prefix + "toggle"] = [](const ApiCall& c) { return toggle(c.state, c.param("id")); };
  table[prefix + "install_deps"] = [](const ApiCall& c) { return install_deps(c.state, c.param("id")); };
  table[prefix + "list_active"] = [](const ApiCall& c) { return list_active(c.state); };
  table[prefix + "event_sources"] = [](const ApiCall& c) { return event_sources(c.state); };
  table[prefix + "activate"] = [](const ApiCall& c) { return activate(c.state, c.param("id")); };
  table[prefix + "deactivate"] = [](const ApiCall& c) { return deactivate(c.state, c.param("id")); };
  table[prefix + "duplicate"] = [](const ApiCall& c) { return duplicate(c.state, c.param("id")); };
  table[prefix + "chat"] = [](const ApiCall& c) { return chat(c.state, c.param("id"), routes_body(c)); };
  table[prefix + "list_bindings"] = [](const ApiCall& c) { return list_bindings(c.state, c.param("id")); };
  table[prefix + "create_binding"] = [](const ApiCall& c) {
    return create_binding(c.state, c.param("id"), routes_body(c));
  };
  table[prefix + "update_binding"] = [](const ApiCall& c) {
    // The role id goes before the binding name. Both parameters are string views, so swapping them
    // would still compile and look up the wrong things.
    return update_binding(c.state, c.param("id"), c.param("binding_name"), routes_body(c));
  };
  table[prefix + "delete_binding"] = [](const ApiCall& c) {
    return delete_binding(c.state, c.param("id"), c.param("binding_name"));
  };
  table[prefix + "toggle_binding"] = [](const ApiCall& c) {
    return toggle_binding(c.state, c.param("id"), c.param("binding_name"));
  };
}

}  // namespace vexo::server::handlers::roles
