/*
 * Binds the agent handlers to the string keys of the API handler table. Each lambda takes from the
 * call just what its handler needs, such as the state, the raw query, a path parameter or the
 * body, so the handlers themselves take no ApiCall. The lambdas capture nothing, and all request
 * data reaches them through their argument.
 */
#include "server/handlers/agent/agent_routes.hpp"

#include "server/handlers/agent/advisors.hpp"
#include "server/handlers/agent/agent_profile.hpp"
#include "server/handlers/agent/agent_settings.hpp"
#include "server/handlers/agent/agent_status.hpp"
#include "server/handlers/agent/sessions.hpp"

namespace vexo::server::handlers::agent {

namespace {
// Keeps the content type together with the body, because the handlers pass this pair on as the one
// thing read_json_body gets to see of the request.
RequestBody routes_body(const ApiCall& call) { return RequestBody{call.content_type, call.body}; }
}  // namespace

// Entries are set by assignment, so one already stored under the same key is replaced. The names
// given to param have to match the placeholders of the route paths, for example channelId and not
// id for the channel routes.
void add_routes(ApiHandlers& table) {
  table["handlers::agent::list_sessions"] = [](const ApiCall& c) { return list_sessions(c.state, c.raw_query); };
  table["handlers::agent::delete_session"] = [](const ApiCall& c) { return delete_session(c.state, c.param("id")); };
  table["handlers::agent::session_messages"] = [](const ApiCall& c) {
    return session_messages(c.state, c.param("id"));
  };
  table["handlers::agent::channel_messages"] = [](const ApiCall& c) {
    return channel_messages(c.state, c.param("channelId"));
  };
  table["handlers::agent::channel_send"] = [](const ApiCall& c) {
    return channel_send(c.state, c.param("channelId"), routes_body(c));
  };
  table["handlers::agent::status"] = [](const ApiCall& c) { return status(c.state); };
  // The answer depends on the build alone, so the call is left unnamed and no state is passed.
  table["handlers::agent::system_info"] = [](const ApiCall&) { return system_info(); };
  table["handlers::agent::list_lanes"] = [](const ApiCall& c) { return list_lanes(c.state); };
  table["handlers::agent::get_settings"] = [](const ApiCall& c) { return get_settings(c.state); };
  table["handlers::agent::update_settings"] = [](const ApiCall& c) { return update_settings(c.state, routes_body(c)); };
  table["handlers::agent::get_profile"] = [](const ApiCall& c) { return get_profile(c.state); };
  table["handlers::agent::update_profile"] = [](const ApiCall& c) { return update_profile(c.state, routes_body(c)); };
  table["handlers::agent::personality_presets"] = [](const ApiCall&) { return personality_presets(); };
  table["handlers::agent::list_advisors"] = [](const ApiCall& c) { return list_advisors(c.state); };
  table["handlers::agent::create_advisor"] = [](const ApiCall& c) { return create_advisor(c.state, routes_body(c)); };
  // Advisors are addressed by the name in the path, not by an id; creating one takes no path
  // parameter and works from the body.
  table["handlers::agent::get_advisor"] = [](const ApiCall& c) { return get_advisor(c.state, c.param("name")); };
  table["handlers::agent::update_advisor"] = [](const ApiCall& c) {
    return update_advisor(c.state, c.param("name"), routes_body(c));
  };
  table["handlers::agent::delete_advisor"] = [](const ApiCall& c) { return delete_advisor(c.state, c.param("name")); };
}

}  // namespace vexo::server::handlers::agent
