#pragma once
// The advisors table as the settings page edits it: list, create, read, change field by field, delete. After
// every write the in-memory advisor set is rebuilt, so deliberation sees the change at once.
#include <nlohmann/json_fwd.hpp>
#include <string_view>

#include "db/queries/advisors.hpp"
#include "server/app_state.hpp"
#include "server/handlers/common/request.hpp"
#include "server/http/middleware/answer.hpp"

namespace vexo::server::handlers::agent {

// The eleven-key record of one row (flags as booleans).
nlohmann::json advisor_json(const db::queries::AdvisorRecord& row);

// GET /agent/advisors: {"advisors": [...]}, highest priority first.
middleware::Answer list_advisors(const AppState& state);
// POST /agent/advisors: name required (500 "validation error: name required"); role "advisor", priority 50
// and a 30 s limit unless given. Answers the stored record.
middleware::Answer create_advisor(const AppState& state, const RequestBody& body);
// GET /agent/advisors/{name}: the record, 404 when no advisor has exactly that name.
middleware::Answer get_advisor(const AppState& state, std::string_view name);
// PUT /agent/advisors/{name}: applies role, description, priority, persona, enabled, memoryAccess and
// timeoutSeconds in that order on one connection (flags: integers, non-zero true, or JSON booleans); the
// first failing statement ends the request. Answers the record read again, or null.
middleware::Answer update_advisor(const AppState& state, std::string_view name, const RequestBody& body);
// DELETE /agent/advisors/{name}: {"success": true}.
middleware::Answer delete_advisor(const AppState& state, std::string_view name);

}  // namespace vexo::server::handlers::agent
