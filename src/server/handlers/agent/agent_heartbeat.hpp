#pragma once
// HEARTBEAT.md in the data directory: the default instructions of the agent's heartbeat, shown and edited by
// the web UI. The heartbeat reads the file again whenever it needs it, so an edit applies at its next run.
#include "server/handlers/common/request.hpp"
#include "server/http/api_handler.hpp"

namespace vexo::server::handlers::agent {

// {"content": the file's text}; a missing, unreadable or non-UTF-8 file reads as "".
middleware::Answer get_heartbeat();

// Replaces the file (atomically, owner-only) with the body's string `content`, or with the empty text when the
// body has no string `content` (an empty object, null, a number, a body that is not an object).
middleware::Answer update_heartbeat(const RequestBody& body);

void add_heartbeat_routes(ApiHandlers& table);

}  // namespace vexo::server::handlers::agent
