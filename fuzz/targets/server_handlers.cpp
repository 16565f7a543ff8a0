// The local API handlers' readers of request and peer input: the notification switches of a preferences
// body (s), an entity configuration body through its route on a real database (e), the memories query
// string (m), one JSON-RPC request to the local MCP endpoint (r), the OAuth callback's query (q), the token
// endpoint's answer (t), the client registration answer (g) and an Authorization header's bearer token (b).
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "auth/local_token.hpp"
#include "common/log.hpp"
#include "db/pool.hpp"
#include "db/queries/entity_config.hpp"
#include "dispatch.hpp"
#include "server/app_state.hpp"
#include "server/handlers/entity_config/entity_config_routes.hpp"
#include "server/handlers/integrations/integrations.hpp"
#include "server/handlers/integrations/mcp_server.hpp"
#include "server/handlers/memories/memories.hpp"
#include "server/handlers/user/user.hpp"

namespace {

namespace fs = std::filesystem;
namespace handlers = vexo::server::handlers;
using vexo::fuzz::check;

// One migrated database in a temporary folder for the whole run, removed at exit.
const vexo::server::AppState& state() {
  static const fs::path folder = [] {
    std::string name = (fs::temp_directory_path() / "vexo-fuzz-XXXXXX").string();
    check(mkdtemp(name.data()) != nullptr);
    std::atexit([] { std::filesystem::remove_all(folder); });
    return fs::path(name);
  }();
  static const vexo::server::AppState instance = [] {
    // Migration and per-request INFO lines would drown the fuzzer's own output; warnings still run.
    vexo::common::log::configure("warn");
    auto pool = vexo::db::open_database((folder / "vexo.db").string());
    check(pool.has_value());
    return vexo::server::AppState(vexo::config::Config{}, std::move(*pool));
  }();
  return instance;
}

void read_switches(std::string_view bytes) {
  const auto body = vexo::common::json_record::parse(bytes);
  if (!body) return;
  for (const std::string_view name : {"emailNotifications", "inappNotifications"}) {
    const auto value = handlers::user::settings_switch(*body, name);
    if (value) check(*value == 0 || *value == 1);
  }
}

// Whatever the checks let through must be stored and read back: a 200 with the resolved configuration.
void read_entity_config(std::string_view bytes) {
  const auto checked = vexo::db::queries::entity_config_check_kinds(nlohmann::json::parse(bytes, nullptr, false));
  const auto answer = handlers::entity_config::update_entity_config(state(), "main", "fuzz",
                                                                    handlers::RequestBody{"application/json", bytes});
  if (answer.status == 200) check(checked.has_value());
  if (checked && vexo::common::json_record::parse(bytes)) check(answer.status == 200);
}

void read_memories_query(std::string_view bytes) {
  for (const std::string_view key : {"namespace", "q"}) {
    (void)handlers::memory::memories_parse_query(bytes, key);
  }
}

// Every answer is JSON, and one that names an id names the request's own.
void read_mcp_request(std::string_view bytes) {
  const auto answer = nlohmann::json::parse(handlers::mcp_server::handle_request(state(), bytes), nullptr, false);
  check(answer.is_object());
  if (!answer.contains("id")) return;
  const auto request = nlohmann::json::parse(bytes, nullptr, false);
  check(request.is_object() && request.contains("id") && request["id"] == answer["id"]);
}

void read_callback_query(std::string_view bytes) { (void)handlers::integrations::callback_read_query(bytes); }
void read_token_answer(std::string_view bytes) { (void)handlers::integrations::callback_read_token(bytes); }
void read_registration(std::string_view bytes) { (void)handlers::integrations::read_registered_client(bytes); }

void read_bearer(std::string_view bytes) {
  const auto token = vexo::auth::local_token::bearer_token(bytes);
  if (token) (void)vexo::auth::local_token::matches(std::string(64, 'a'), *token);
}

constexpr vexo::fuzz::Reader kReaders[] = {
    {'s', read_switches},       {'e', read_entity_config}, {'m', read_memories_query}, {'r', read_mcp_request},
    {'q', read_callback_query}, {'t', read_token_answer},  {'g', read_registration},   {'b', read_bearer}};

}  // namespace

// Migrating the database takes seconds on a loaded machine: done before the fuzzer's time-out per input runs.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  (void)state();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  vexo::fuzz::dispatch(kReaders, data, size);
  return 0;
}
