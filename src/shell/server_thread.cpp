/*
 * Runs the whole local server on a thread of its own and lets the owner stop it, wait for it and
 * read why it failed. The constructor starts the thread, which gathers routes, sockets and
 * background services into the run options and then stays inside server::run until the server
 * ends. Stop requests go in through one stop source, while two more members report that the server
 * is listening and that it has finished. Separately, wait_for_server probes the loopback port
 * until a connection succeeds, the attempts run out or a stop is requested.
 */
#include "shell/server_thread.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "common/clock.hpp"
#include "common/log.hpp"
#include "common/zone.hpp"
#include "platform/env.hpp"
#include "server/codes/gateway_tasks.hpp"
#include "server/codes/redeem_route.hpp"
#include "server/deps/approve.hpp"
#include "server/handlers/agent/agent_heartbeat.hpp"
#include "server/handlers/agent/agent_routes.hpp"
#include "server/handlers/auth/auth.hpp"
#include "server/handlers/auth/setup.hpp"
#include "server/handlers/chats/chats_routes.hpp"
#include "server/handlers/corvanet/routes.hpp"
#include "server/handlers/entity_config/entity_config_routes.hpp"
#include "server/handlers/files/files.hpp"
#include "server/handlers/integrations/integrations_routes.hpp"
#include "server/handlers/integrations/mcp_server.hpp"
#include "server/handlers/memories/memories.hpp"
#include "server/handlers/notifications/notification.hpp"
#include "server/handlers/providers/provider_routes.hpp"
#include "server/handlers/roles/roles.hpp"
#include "server/handlers/skills/skills.hpp"
#include "server/handlers/store/store_routes.hpp"
#include "server/handlers/tasks/tasks.hpp"
#include "server/handlers/update/update.hpp"
#include "server/handlers/user/user.hpp"
#include "server/handlers/workflows/workflows.hpp"
#include "server/heartbeat/heartbeat.hpp"
#include "server/scheduler/scheduler.hpp"
#include "server/startup/startup.hpp"
#include "server/ws/routes.hpp"

namespace vexo::shell {

namespace {

// A failed start that is the database's (opening, migrating or writing it) names the database file beside
// the reason, so whoever reads the record knows which file to look at.
void log_server_error(const common::AppError& error, const std::string& database_path) {
  const std::string message = "Server error: " + error.message();
  if (error.kind() == common::AppError::Kind::Database || error.kind() == common::AppError::Kind::Migration) {
    VLOG_ERROR(kShellTarget, message, {{"path", database_path}});
  } else {
    VLOG_ERROR(kShellTarget, message);
  }
}

}  // namespace

// Every route group adds itself to the same table. The file routes also take a file dialog and the
// stop token, and the corvanet routes a URL opener.
server::ApiHandlers api_handlers(std::stop_token stop) {
  server::ApiHandlers handlers;
  server::handlers::chats::add_routes(handlers);
  server::handlers::tasks::add_routes(handlers);
  server::handlers::agent::add_heartbeat_routes(handlers);
  server::handlers::auth::add_routes(handlers);
  server::handlers::setup::add_routes(handlers);
  server::handlers::user::add_routes(handlers);
  server::handlers::notification::add_routes(handlers);
  server::handlers::entity_config::add_routes(handlers);
  server::handlers::skills::add_routes(handlers);
  server::handlers::integrations::add_routes(handlers);
  server::handlers::mcp_server::add_routes(handlers);
  server::handlers::provider::add_routes(handlers);
  server::handlers::agent::add_routes(handlers);
  server::handlers::files::add_routes(handlers, platform::zenity_file_dialog(), stop);
  server::handlers::memory::add_routes(handlers);
  server::deps::add_routes(handlers);
  server::codes::add_routes(handlers);
  server::handlers::store::add_routes(handlers);
  server::handlers::agent::add_update_routes(handlers);
  server::handlers::corvanet::add_routes(handlers, platform::xdg_url_opener());
  server::handlers::workflows::add_routes(handlers);
  server::handlers::roles::add_routes(handlers);
  return handlers;
}

server::WsHandlers ws_handlers() {
  server::WsHandlers sockets;
  server::ws::add_routes(sockets);
  return sockets;
}

ServerThread::ServerThread(config::Config config, bool quiet, db::PoolSettings database) {
  // Started in the constructor's body, when the members the thread reaches through this are
  // already built. The lambda is mutable so that config and database can be moved out of its
  // captures.
  thread_ = std::jthread([this, config = std::move(config), quiet, database = std::move(database)]() mutable {
    server::RunOptions options;
    options.quiet = quiet;
    options.database = std::move(database);
    // The server watches stop_, not the jthread's own token, so request_stop has to go through
    // that member.
    options.stop = stop_.get_token();
    options.on_listening = [this](std::uint16_t, const std::shared_ptr<const server::AppState>&) {
      // Used as a one-time signal: here a requested stop means that the server is listening, not
      // that anything should end.
      listening_.request_stop();
    };
    // The UI's development servers may call the API only when a developer asks for it.
    const auto development = platform::env::var("VEXO_DEV_ORIGINS");
    // Exactly "1" turns this on; an unset variable or another value such as "true" leaves it off.
    options.development_origins = development && *development == "1";
    options.api_handlers = std::make_shared<server::ApiHandlers>(api_handlers(stop_.get_token()));
    options.background_services.push_back([](std::shared_ptr<const server::AppState> state) {
      return std::shared_ptr<void>(server::scheduler::start(std::move(state), common::zone::ZoneRef::machine()));
    });
    options.background_services.push_back([](std::shared_ptr<const server::AppState> state) {
      return std::shared_ptr<void>(server::heartbeat::start(std::move(state), common::zone::ZoneRef::machine()));
    });
    options.background_services.push_back(server::codes::start_gateway_tasks);
    options.ws_handlers = std::make_shared<server::WsHandlers>(ws_handlers());
    // Copied first because config is moved into server::run, while a failure logged afterwards
    // still needs the path.
    const std::string database_path = config.database.sqlite_path;
    auto result = server::run(std::move(config), std::move(options));
    if (!result) {
      log_server_error(result.error(), database_path);
      // The lock pairs with the one in error(), which other threads may call while the server is
      // ending.
      std::lock_guard lock(mutex_);
      error_ = result.error();
    }
    // Signalled after a clean end as well as a failed one, and only once the error is stored, so
    // whoever sees it can read the final result from error().
    finished_.request_stop();
  });
}

ServerThread::~ServerThread() {
  // The request must come first, or the wait would last until the server ended by itself.
  request_stop();
  wait();
}

void ServerThread::request_stop() { stop_.request_stop(); }

void ServerThread::wait() {
  // After one join the thread is no longer joinable, so a later call, such as the destructor's,
  // returns at once.
  if (thread_.joinable()) thread_.join();
}

std::optional<common::AppError> ServerThread::error() const {
  // Returns a copy made under the lock; it is empty while the server runs and after a clean end.
  std::lock_guard lock(mutex_);
  return error_;
}

bool try_connect_loopback(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  // Port and address must be in network byte order: 27895 is 0x6CF7 and is stored as the bytes 6C
  // F7.
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Success shows that something accepts connections on the port, not which program it is. No data
  // is sent, and the descriptor is closed on either outcome.
  const bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return connected;
}

bool wait_for_server(const ReadinessWait& wait, std::stop_token stop) {
  for (int attempt = 0; attempt < wait.attempts; ++attempt) {
    // A stop seen here returns false without the warning, so callers cannot tell it from running
    // out of attempts by the result alone.
    if (stop.stop_requested()) return false;
    if (try_connect_loopback(wait.port)) {
      VLOG_INFO(kShellTarget, "Server is ready");
      return true;
    }
    // The pause follows each failed attempt, the last one included. With 3 attempts there are up
    // to 3 probes and 3 pauses before the warning; with 0 the warning comes at once.
    common::SystemClock::instance().sleep_for(wait.pause, stop);
  }
  VLOG_WARN(kShellTarget, "Server did not become ready in 15s, launching window anyway");
  return false;
}

}  // namespace vexo::shell
