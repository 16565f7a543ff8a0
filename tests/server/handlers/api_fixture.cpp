/*
 * Registers the sign-in, setup, user, notification, entity configuration and file routes in one
 * handler table for tests.
 */
#include "server/handlers/api_fixture.hpp"

#include "server/handlers/auth.hpp"
#include "server/handlers/entity_config_routes.hpp"
#include "server/handlers/files.hpp"
#include "server/handlers/notification.hpp"
#include "server/handlers/setup.hpp"
#include "server/handlers/user.hpp"

namespace vexo::test {

void add_account_routes(server::ApiHandlers& table, std::shared_ptr<platform::FileDialog> dialog) {
  server::handlers::auth::add_routes(table);
  server::handlers::setup::add_routes(table);
  server::handlers::user::add_routes(table);
  server::handlers::notification::add_routes(table);
  server::handlers::entity_config::add_routes(table);
  // Only the file routes use the dialog, which the caller supplies; their last argument is left
  // empty.
  server::handlers::files::add_routes(table, dialog, {});
}

}  // namespace vexo::test
