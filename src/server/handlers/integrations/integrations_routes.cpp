/*
 * Fills the handler table with one small adapter per integrations route, each taking from the call
 * just the parts its handler needs: the shared state, the id from the path, the body or the query.
 */
#include "server/handlers/integrations/integrations_routes.hpp"

#include "server/handlers/integrations/integrations.hpp"

namespace vexo::server::handlers::integrations {

namespace {
// The content type travels with the body, so the handler can judge both together.
RequestBody routes_body(const ApiCall& call) { return RequestBody{call.content_type, call.body}; }
}  // namespace

void add_routes(ApiHandlers& table) {
  // The full names are the table's keys; assigning a name again replaces the earlier handler.
  const std::string prefix = "handlers::integrations::";
  table[prefix + "list_integrations"] = [](const ApiCall& c) { return list_integrations(c.state); };
  table[prefix + "create_integration"] = [](const ApiCall& c) { return create_integration(c.state, routes_body(c)); };
  table[prefix + "get_integration"] = [](const ApiCall& c) { return get_integration(c.state, c.param("id")); };
  table[prefix + "update_integration"] = [](const ApiCall& c) {
    return update_integration(c.state, c.param("id"), routes_body(c));
  };
  table[prefix + "delete_integration"] = [](const ApiCall& c) { return delete_integration(c.state, c.param("id")); };
  table[prefix + "test_integration"] = [](const ApiCall& c) { return test_integration(c.state, c.param("id")); };
  table[prefix + "connect_integration"] = [](const ApiCall& c) { return connect_integration(c.state, c.param("id")); };
  table[prefix + "list_integration_tools"] = [](const ApiCall& c) { return list_integration_tools(c.state); };
  table[prefix + "mcp_registry"] = [](const ApiCall&) { return mcp_registry(); };
  table[prefix + "oauth_url"] = [](const ApiCall& c) { return oauth_url(c.state, c.param("id")); };
  // The query is passed undecoded, since callback_read_query must split it at & before decoding.
  table[prefix + "oauth_callback"] = [](const ApiCall& c) { return oauth_callback(c.state, c.raw_query); };
}

}  // namespace vexo::server::handlers::integrations
