#pragma once
// Registers the /chats handlers under their route names.
#include "server/api_handler.hpp"

namespace vexo::server::handlers::chats {

void add_routes(ApiHandlers& table);

}  // namespace vexo::server::handlers::chats
