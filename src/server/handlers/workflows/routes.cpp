/*
 * Fills the handler table with the workflow routes. Each entry pairs a name under a common prefix
 * with a lambda that takes the ApiCall apart and passes path parameters, raw query or body to the
 * handler as separate arguments. The lambdas capture nothing, and what they pass on refers to the
 * call itself, so it lasts only as long as that request.
 */
#include "server/handlers/workflows/workflows.hpp"

namespace vexo::server::handlers::workflows {

namespace {

RequestBody routes_body(const ApiCall& call) { return RequestBody{call.content_type, call.body}; }

}  // namespace

void add_routes(ApiHandlers& table) {
  const std::string prefix = "server::handlers::workflows::";
  table[prefix + "list"] = [](const ApiCall& c) { return list(c.state, c.raw_query); };
  table[prefix + "install"] = [](const ApiCall& c) { return install(c.state, routes_body(c)); };
  table[prefix + "get"] = [](const ApiCall& c) { return get(c.state, c.param("id")); };
  table[prefix + "update"] = [](const ApiCall& c) { return update(c.state, c.param("id"), routes_body(c)); };
  // The route name says delete, but that word is reserved in C++, so the function is called
  // remove.
  table[prefix + "delete"] = [](const ApiCall& c) { return remove(c.state, c.param("id")); };
  table[prefix + "toggle"] = [](const ApiCall& c) { return toggle(c.state, c.param("id")); };
  // This route hands over the bare body, so the content type plays no part in starting a run.
  table[prefix + "run"] = [](const ApiCall& c) { return run(c.state, c.param("id"), c.body); };
  table[prefix + "list_runs"] = [](const ApiCall& c) { return list_runs(c.state, c.param("id"), c.raw_query); };
  table[prefix + "get_run"] = [](const ApiCall& c) { return get_run(c.state, c.param("id"), c.param("runId")); };
  table[prefix + "cancel_run"] = [](const ApiCall& c) { return cancel_run(c.state, c.param("id"), c.param("runId")); };
  table[prefix + "get_bindings"] = [](const ApiCall& c) { return get_bindings(c.state, c.param("id")); };
  table[prefix + "put_bindings"] = [](const ApiCall& c) {
    return put_bindings(c.state, c.param("id"), routes_body(c));
  };
}

}  // namespace vexo::server::handlers::workflows
