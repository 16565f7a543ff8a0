/*
 * Handles the approval request: the body is read as JSON, turned into dependency references by a
 * record reader, and passed to the approved form of the cascade, whose results become the answer.
 */
#include "server/deps/approve.hpp"

#include <nlohmann/json.hpp>

namespace vexo::server::deps {
namespace {

namespace jr = common::json_record;

struct ApproveRequest {
  std::vector<DepRef> deps;
};

// The reader is built on the first call and shared afterwards; the returned reference stays valid
// because the object is static.
const jr::Reader<ApproveRequest>& approve_reader() {
  static const auto reader = jr::record<ApproveRequest>(
      "ApproveRequest", {jr::field("deps", &ApproveRequest::deps, jr::list(dep_ref_reader()))});
  return reader;
}

}  // namespace

middleware::Answer approve_dependencies(const CascadeServices& services, const handlers::RequestBody& body) {
  auto value = handlers::read_json_body(body);
  if (!value) return std::move(value.error());
  auto request = approve_reader().read(*value);
  if (!request) return handlers::body_shape_rejection(request.error());
  // The set is new for each request, so a reference counts once within a request, nested levels
  // included, yet can be tried again by a later one.
  VisitedSet visited;
  return handlers::json_answer(to_json(install_approved_dependencies(std::move(request->deps), services, visited)));
}

void add_routes(ApiHandlers& table) {
  table["deps::approve_dependencies"] = [](const ApiCall& call) {
    return approve_dependencies(cascade_services(call.state), handlers::RequestBody{call.content_type, call.body});
  };
}

}  // namespace vexo::server::deps
