// The tool bindings of a workflow: which tool fills each named interface.
#include <nlohmann/json.hpp>

#include "server/handlers/workflows/body.hpp"
#include "server/handlers/workflows/workflows.hpp"

namespace vexo::server::handlers::workflows {

namespace {

using Json = nlohmann::json;
using Outcome = std::expected<Json, common::AppError>;
namespace q = db::queries;

// Starting from an explicit array makes an empty set come out as [] where a default constructed
// value would be null.
Json bindings_list_json(const std::vector<q::WorkflowToolBindingRow>& rows) {
  Json list = Json::array();
  for (const auto& row : rows) list.push_back(tool_binding_json(row));
  return list;
}

// Every element read before anything is written, so a bad element leaves the stored set as it was.
std::expected<std::vector<q::ToolBindingInput>, common::AppError> bindings_read(const Json& body) {
  // The tests run from left to right, each one making the next lookup valid. An empty array
  // passes, and bindings_put then replaces the stored set with an empty one, which is how all
  // bindings are cleared.
  if (!body.is_object() || !body.contains("bindings") || !body.at("bindings").is_array()) {
    return std::unexpected(common::AppError::validation("bindings array required"));
  }
  std::vector<q::ToolBindingInput> bindings;
  for (const auto& element : body.at("bindings")) {
    auto interface_name = text_member(element, "interfaceName");
    if (!interface_name) return std::unexpected(common::AppError::validation("interfaceName required"));
    auto tool = text_member(element, "tool");
    // The key toolCode is a fallback: when both keys hold a usable text, tool wins.
    if (!tool) tool = text_member(element, "toolCode");
    if (!tool) return std::unexpected(common::AppError::validation("tool required"));
    bindings.push_back({std::move(*interface_name), std::move(*tool)});
  }
  return bindings;
}

// The workflow is looked up first, so an unknown id gives not found even when the body is also
// wrong. After the replacement the rows are read back, and the answer shows the stored set and not
// an echo of the request.
Outcome bindings_put(const db::DbPool& pool, std::string_view id, const Json& body) {
  auto row = q::get_workflow(pool, id);
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::unexpected(common::AppError::not_found());
  auto bindings = bindings_read(body);
  if (!bindings) return std::unexpected(bindings.error());
  if (auto replaced = q::replace_workflow_bindings(pool, id, *bindings); !replaced) {
    return std::unexpected(replaced.error());
  }
  auto rows = q::list_workflow_bindings(pool, id);
  if (!rows) return std::unexpected(rows.error());
  return Json{{"bindings", bindings_list_json(*rows)}};
}

}  // namespace

middleware::Answer get_bindings(const AppState& state, std::string_view id) {
  auto rows = q::list_workflow_bindings(state.db, id);
  if (!rows) return error_answer(rows.error());
  // The list is not paged, so the total is simply its length.
  return json_answer(Json{{"bindings", bindings_list_json(*rows)}, {"total", rows->size()}});
}

middleware::Answer put_bindings(const AppState& state, std::string_view id, const RequestBody& body) {
  auto json = json_body(body);
  // The error of json_body is already a finished answer and is returned unchanged.
  if (!json) return json.error();
  return to_answer(bindings_put(state.db, id, *json));
}

}  // namespace vexo::server::handlers::workflows
