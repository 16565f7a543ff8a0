/*
 * Reads and replaces HEARTBEAT.md in the data directory and registers both operations as API
 * handlers. Each call resolves the directory again and works on the file directly, with no copy
 * kept in memory. An unreadable file is answered as empty text, but a failed write is reported as
 * an error.
 */
#include "server/handlers/agent/agent_heartbeat.hpp"

#include <filesystem>
#include <nlohmann/json.hpp>

#include "common/fs.hpp"
#include "common/text.hpp"
#include "config/data_dir.hpp"

namespace vexo::server::handlers::agent {

namespace {

constexpr std::string_view kHeartbeatFile = "HEARTBEAT.md";

}  // namespace

middleware::Answer get_heartbeat() {
  const auto dir = config::data_dir();
  if (!dir) return error_answer(dir.error());
  auto text = common::fs::read_file(*dir / kHeartbeatFile);
  std::string content;
  // nlohmann::json by default throws when it serialises invalid UTF-8, so such bytes must not
  // reach the answer.
  if (text && common::text::is_valid_utf8(*text)) content = std::move(*text);
  return json_answer(nlohmann::json{{"content", std::move(content)}});
}

middleware::Answer update_heartbeat(const RequestBody& body) {
  auto value = read_json_body(body);
  // A body that cannot be read ends here, before the file is touched.
  if (!value) return value.error();
  // Without a string member "content" the file is emptied, not refused: that is how a client clears it.
  const std::string content = string_member(*value, "content").value_or("");
  const auto dir = config::data_dir();
  if (!dir) return error_answer(dir.error());
  std::error_code ignored;
  // The result is not checked: if the directory is still missing, the write below fails and its
  // error is answered.
  std::filesystem::create_directories(*dir, ignored);
  const auto written = common::fs::write_file_atomic(
      *dir / kHeartbeatFile, content, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  if (!written) return error_answer(common::AppError::message(written.error().message()));
  return json_answer(nlohmann::json{{"success", true}});
}

void add_heartbeat_routes(ApiHandlers& table) {
  table["handlers::agent::get_heartbeat"] = [](const ApiCall&) { return get_heartbeat(); };
  table["handlers::agent::update_heartbeat"] = [](const ApiCall& c) {
    return update_heartbeat(RequestBody{c.content_type, c.body});
  };
}

}  // namespace vexo::server::handlers::agent
