/*
 * Route names are bound to small lambdas that unpack an ApiCall into the plain arguments each
 * handler takes. The lambdas capture nothing: database, query, path parameters and body all arrive
 * with the call, so the table keeps no request state.
 */
#include "server/handlers/chats/chats_routes.hpp"

#include "server/handlers/chats/chats.hpp"
#include "server/handlers/chats/chats_companion.hpp"
#include "server/handlers/chats/chats_messages.hpp"
#include "server/handlers/chats/chats_search.hpp"

namespace vexo::server::handlers::chats {

namespace {
// Keeps the content type beside the bytes, since read_json_body decides on the type before it
// parses.
RequestBody routes_body(const ApiCall& call) { return RequestBody{call.content_type, call.body}; }
}  // namespace

// Assigning by name replaces an entry already registered under that name.
void add_routes(ApiHandlers& table) {
  table["chats::list_chats"] = [](const ApiCall& c) { return list_chats(c.state.db, c.raw_query); };
  table["chats::create_chat"] = [](const ApiCall& c) { return create_chat(c.state.db, routes_body(c)); };
  table["chats::list_days"] = [](const ApiCall& c) { return list_days(c.state.db, c.raw_query); };
  table["chats::history_for_day"] = [](const ApiCall& c) { return history_for_day(c.state.db, c.param("day")); };
  table["chats::companion_chat"] = [](const ApiCall& c) { return companion_chat(c.state.db, c.raw_query); };
  table["chats::search_messages"] = [](const ApiCall& c) { return search_messages(c.state.db, c.raw_query); };
  table["chats::send_message"] = [](const ApiCall& c) { return send_message(c.state.db, routes_body(c)); };
  table["chats::get_chat"] = [](const ApiCall& c) { return get_chat(c.state.db, c.param("id")); };
  table["chats::update_chat"] = [](const ApiCall& c) { return update_chat(c.state.db, c.param("id"), routes_body(c)); };
  table["chats::delete_chat"] = [](const ApiCall& c) { return delete_chat(c.state.db, c.param("id")); };
  table["chats::list_messages"] = [](const ApiCall& c) { return list_messages(c.state.db, c.param("id")); };
  // Both ids are passed as text, so swapping them would still compile; keep the chat id first.
  table["chats::tool_output"] = [](const ApiCall& c) {
    return tool_output(c.state.db, c.param("chat_id"), c.param("tool_call_id"));
  };
  table["chats::edit_message"] = [](const ApiCall& c) {
    return edit_message(c.state.db, c.param("id"), routes_body(c));
  };
}

}  // namespace vexo::server::handlers::chats
