/*
 * Connects the provider and model handlers to the names under which the API table finds them. Each
 * lambda picks the state, path parameters and body its handler needs out of the call and returns
 * the handler's answer unchanged. The lambdas capture nothing, so they hold no state of their own.
 */
#include "server/handlers/providers/provider_routes.hpp"

#include "server/handlers/providers/catalogue.hpp"
#include "server/handlers/providers/models.hpp"
#include "server/handlers/providers/provider_connection.hpp"
#include "server/handlers/providers/providers.hpp"

namespace vexo::server::handlers::provider {

namespace {
// The content type travels with the body, so handlers receive both as one value.
RequestBody routes_body(const ApiCall& call) { return RequestBody{call.content_type, call.body}; }
}  // namespace

void add_routes(ApiHandlers& table) {
  table["handlers::provider::list_providers"] = [](const ApiCall& c) { return list_providers(c.state); };
  table["handlers::provider::create_provider"] = [](const ApiCall& c) {
    return create_provider(c.state, routes_body(c));
  };
  table["handlers::provider::get_provider"] = [](const ApiCall& c) { return get_provider(c.state, c.param("id")); };
  table["handlers::provider::update_provider"] = [](const ApiCall& c) {
    return update_provider(c.state, c.param("id"), routes_body(c));
  };
  table["handlers::provider::delete_provider"] = [](const ApiCall& c) {
    return delete_provider(c.state, c.param("id"));
  };
  table["handlers::provider::test_provider"] = [](const ApiCall& c) { return test_provider(c.state, c.param("id")); };
  table["handlers::provider::list_models"] = [](const ApiCall& c) { return list_models(c.state); };
  // This handler and update_task_routing get no state, because they change only the catalogue
  // file.
  table["handlers::provider::update_models_config"] = [](const ApiCall& c) {
    return update_models_config(routes_body(c));
  };
  table["handlers::provider::update_task_routing"] = [](const ApiCall& c) {
    return update_task_routing(routes_body(c));
  };
  table["handlers::provider::update_cli_provider"] = [](const ApiCall& c) {
    // The parameter names must match the placeholders of the route, here {cliId}.
    return update_cli_provider(c.state, c.param("cliId"), routes_body(c));
  };
  table["handlers::provider::update_model"] = [](const ApiCall& c) {
    return update_model(c.state, c.param("provider"), c.param("modelId"), routes_body(c));
  };
  // The call is ignored, so a request cannot choose which address is contacted.
  table["handlers::provider::local_models_status"] = [](const ApiCall&) { return local_models_status(); };
}

}  // namespace vexo::server::handlers::provider
