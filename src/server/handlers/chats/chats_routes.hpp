#pragma once
// Registers the /chats handlers under their route names.
#include "server/http/api_handler.hpp"

namespace vexo::server::handlers::chats {

void add_routes(ApiHandlers& table);

}  // namespace vexo::server::handlers::chats
