#include "server/handlers/api_fixture.hpp"

#include "server/handlers/auth.hpp"
#include "server/handlers/setup.hpp"

namespace vexo::test {

void add_account_routes(server::ApiHandlers& table) {
  server::handlers::auth::add_routes(table);
  server::handlers::setup::add_routes(table);
}

}  // namespace vexo::test
