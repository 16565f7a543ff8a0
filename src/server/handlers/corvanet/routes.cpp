#include "server/handlers/corvanet/routes.hpp"

#include "server/handlers/corvanet/account.hpp"

namespace vexo::server::handlers::corvanet {

void add_routes(ApiHandlers& table) {
  const std::string prefix = "server::handlers::corvanet::";
  table[prefix + "status"] = [](const ApiCall& c) { return json_answer(status(c.state)); };
  table[prefix + "account"] = [](const ApiCall& c) {
    // Written in the record's own member order.
    return middleware::Answer{
        200, "application/json", {}, account(c.state).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)};
  };
  table[prefix + "disconnect_account"] = [](const ApiCall& c) { return json_answer(disconnect_account(c.state)); };
  table[prefix + "connect"] = [](const ApiCall& c) {
    return to_answer(connect(c.state, RequestBody{c.content_type, c.body}));
  };
}

}  // namespace vexo::server::handlers::corvanet
