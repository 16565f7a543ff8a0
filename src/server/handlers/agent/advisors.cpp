/*
 * Lists, creates, reads, changes and deletes advisor rows for the HTTP API. The public handlers
 * parse the body and shape the answer, while the helpers in the unnamed namespace do the database
 * work and return either JSON or an AppError. The in-memory advisor set is reloaded after a write
 * and before any read-back, so an error in that read cannot leave the set behind the table. Update
 * and delete first resolve the name to a row id and then write by that id.
 */
#include "server/handlers/agent/advisors.hpp"

#include <functional>
#include <nlohmann/json.hpp>
#include <vector>

#include "agent/orchestration/advisors/loader.hpp"
#include "server/handlers/common/body_members.hpp"

namespace vexo::server::handlers::agent {

namespace {

using Json = nlohmann::json;
namespace q = db::queries;
using JsonOutcome = std::expected<Json, common::AppError>;

// A flag is an integer (any non-zero value is true) or a JSON boolean.
std::optional<bool> advisors_flag(const common::json_record::Value& body, std::string_view key) {
  // The integer reading comes first: 0 gives false, 2 gives true. A member that is neither kind
  // gives no value, which advisors_apply treats as a field not sent.
  if (auto number = int64_member(body, key)) return *number != 0;
  return bool_member(body, key);
}

// The rebuilt set reflects the table; a failed write changed at most what it reports.
void advisors_refresh(const AppState& state) {
  // The state may hold no advisor set; then the table alone changes.
  if (state.advisors) state.advisors->reload();
}

// Keeps two outcomes apart: a failed query passes its own error on, while a query that succeeds
// without a row becomes not_found.
std::expected<q::AdvisorRecord, common::AppError> advisors_find(const AppState& state, std::string_view name) {
  auto found = q::get_advisor(state.db, name);
  if (!found) return std::unexpected(found.error());
  if (!*found) return std::unexpected(common::AppError::not_found());
  return **found;
}

JsonOutcome advisors_create(const AppState& state, const common::json_record::Value& body) {
  const auto name = string_member(body, "name");
  if (!name) return std::unexpected(common::AppError::validation("name required"));
  auto created =
      q::create_advisor(state.db, *name, string_member(body, "role").value_or("advisor"),
                        string_member(body, "description").value_or(""), int64_member(body, "priority").value_or(50),
                        string_member(body, "persona").value_or(""), int64_member(body, "timeoutSeconds").value_or(30));
  if (!created) return std::unexpected(created.error());
  // Comes before the read-back, so the new row is in the reloaded set even if the read below
  // fails.
  advisors_refresh(state);
  // The answer is built from the stored row, not from the body, so it carries the id and
  // timestamps as the table holds them.
  auto stored = q::get_advisor(state.db, *name);
  if (!stored) return std::unexpected(stored.error());
  if (!*stored) return std::unexpected(common::AppError::database("failed to retrieve created advisor"));
  return advisor_json(**stored);
}

// Runs the statement of every field the body holds, in the table's order, on one connection; each commits by
// itself, and the first failure ends the run. Returns whether any statement ran, or the failure.
std::expected<bool, common::AppError> advisors_apply(const AppState& state, std::int64_t id,
                                                     const common::json_record::Value& body) {
  // conn has to outlive the loop at the end, because the queued lambdas hold a reference to its
  // connection.
  auto conn = db::get_conn(state.db);
  if (!conn) return std::unexpected(conn.error());
  db::Connection& c = conn->get();
  // Filled first and run afterwards. The order of the checks below fixes the order of the
  // statements: a body that lists priority before role still has role written first.
  std::vector<std::function<q::QueryResult<void>()>> updates;
  if (auto v = string_member(body, "role")) {
    // v is captured by value because it ends with this if block, long before the lambda runs.
    updates.emplace_back([&c, id, v] { return q::update_advisor_field(c, q::AdvisorTextField::Role, *v, id); });
  }
  if (auto v = string_member(body, "description")) {
    updates.emplace_back([&c, id, v] { return q::update_advisor_field(c, q::AdvisorTextField::Description, *v, id); });
  }
  if (auto v = int64_member(body, "priority")) {
    updates.emplace_back([&c, id, v] { return q::update_advisor_field(c, q::AdvisorNumberField::Priority, *v, id); });
  }
  if (auto v = string_member(body, "persona")) {
    updates.emplace_back([&c, id, v] { return q::update_advisor_field(c, q::AdvisorTextField::Persona, *v, id); });
  }
  if (auto v = advisors_flag(body, "enabled")) {
    updates.emplace_back([&c, id, v] { return q::update_advisor_field(c, q::AdvisorFlagField::Enabled, *v, id); });
  }
  if (auto v = advisors_flag(body, "memoryAccess")) {
    updates.emplace_back([&c, id, v] { return q::update_advisor_field(c, q::AdvisorFlagField::MemoryAccess, *v, id); });
  }
  if (auto v = int64_member(body, "timeoutSeconds")) {
    updates.emplace_back(
        [&c, id, v] { return q::update_advisor_field(c, q::AdvisorNumberField::TimeoutSeconds, *v, id); });
  }
  for (const auto& update : updates) {
    // With role, priority and persona in the body and priority failing, role stays changed and
    // persona is left as it was.
    if (auto done = update(); !done) return std::unexpected(done.error());
  }
  // False means that the body held none of the known fields and nothing was written; the caller
  // then skips the reload.
  return !updates.empty();
}

JsonOutcome advisors_update(const AppState& state, std::string_view name, const common::json_record::Value& body) {
  // Supplies the id for the statements and ends the request with not_found before any write when
  // the name is unknown.
  auto advisor = advisors_find(state, name);
  if (!advisor) return std::unexpected(advisor.error());
  auto applied = advisors_apply(state, advisor->id, body);
  // A failure half way still changed the statements before it.
  if (!applied || *applied) advisors_refresh(state);
  if (!applied) return std::unexpected(applied.error());
  // The name still finds the row, since none of the fields above changes it.
  auto stored = q::get_advisor(state.db, name);
  if (!stored) return std::unexpected(stored.error());
  // The row can be gone by now if another request deleted it after the update; the answer is then
  // null, not an error.
  return *stored ? advisor_json(**stored) : Json(nullptr);
}

JsonOutcome advisors_delete(const AppState& state, std::string_view name) {
  auto advisor = advisors_find(state, name);
  if (!advisor) return std::unexpected(advisor.error());
  // A name without a row has already ended as not_found, so deleting the same advisor a second
  // time does not answer success.
  if (auto deleted = q::delete_advisor(state.db, advisor->id); !deleted) return std::unexpected(deleted.error());
  advisors_refresh(state);
  return Json{{"success", true}};
}

}  // namespace

// The row keeps its flags as numbers, turned into booleans here. nlohmann::json sorts object keys
// by default, so the order written below is not the order of the output.
Json advisor_json(const q::AdvisorRecord& row) {
  return Json{{"id", row.id},
              {"name", row.name},
              {"role", row.role},
              {"description", row.description},
              {"priority", row.priority},
              {"enabled", row.enabled != 0},
              {"memoryAccess", row.memory_access != 0},
              {"persona", row.persona},
              {"timeoutSeconds", row.timeout_seconds},
              {"createdAt", row.created_at},
              {"updatedAt", row.updated_at}};
}

middleware::Answer list_advisors(const AppState& state) {
  auto rows = q::list_advisors(state.db);
  if (!rows) return error_answer(rows.error());
  // Starting from an array makes an empty table answer [] instead of null.
  Json list = Json::array();
  for (const auto& row : *rows) list.push_back(advisor_json(row));
  return json_answer(Json{{"advisors", std::move(list)}});
}

middleware::Answer create_advisor(const AppState& state, const RequestBody& body) {
  auto value = read_json_body(body);
  // The error of read_json_body is returned as the answer itself, unlike the AppErrors elsewhere,
  // which go through error_answer or to_answer.
  if (!value) return value.error();
  return to_answer(advisors_create(state, *value));
}

middleware::Answer get_advisor(const AppState& state, std::string_view name) {
  auto advisor = advisors_find(state, name);
  if (!advisor) return error_answer(advisor.error());
  return json_answer(advisor_json(*advisor));
}

middleware::Answer update_advisor(const AppState& state, std::string_view name, const RequestBody& body) {
  auto value = read_json_body(body);
  if (!value) return value.error();
  return to_answer(advisors_update(state, name, *value));
}

middleware::Answer delete_advisor(const AppState& state, std::string_view name) {
  return to_answer(advisors_delete(state, name));
}

}  // namespace vexo::server::handlers::agent
