/*
 * Fills one handler table with six route families by calling each family's add_routes in turn, so
 * that the handler name a request gate matched can be looked up in it; the file family is the one
 * that takes the dialog.
 */
#include "server/handlers/common/api_fixture.hpp"

#include "server/handlers/auth/auth.hpp"
#include "server/handlers/auth/setup.hpp"
#include "server/handlers/entity_config/entity_config_routes.hpp"
#include "server/handlers/files/files.hpp"
#include "server/handlers/notifications/notification.hpp"
#include "server/handlers/user/user.hpp"

namespace vexo::test {

void add_account_routes(server::ApiHandlers& table, std::shared_ptr<platform::FileDialog> dialog) {
  server::handlers::auth::add_routes(table);
  server::handlers::setup::add_routes(table);
  server::handlers::user::add_routes(table);
  server::handlers::notification::add_routes(table);
  server::handlers::entity_config::add_routes(table);
  server::handlers::files::add_routes(table, dialog, {});
}

}  // namespace vexo::test
