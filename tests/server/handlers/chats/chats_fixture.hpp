#pragma once
// A migrated database with shorthand for the chat rows the chat route tests set up, and readers of the
// answers those routes give.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "server/handlers/chats/chats_request.hpp"
#include "server/http/middleware/answer.hpp"
#include "support/migrated_db.hpp"

namespace vexo::test {

// One chat_messages row as a test writes it; created_at fixed so that ordering is under the test's control.
struct MessageRow {
  std::string id;
  std::string chat_id;
  std::string role = "user";
  std::string content;
  std::int64_t created_at = 1000;
  std::optional<std::string> day_marker = std::nullopt;
  std::optional<std::string> metadata = std::nullopt;
  std::optional<std::string> tool_calls = std::nullopt;
  std::optional<std::string> tool_results = std::nullopt;
};

class ChatsDb : public MigratedDb {
 public:
  using MigratedDb::MigratedDb;

  void chat(std::string_view id, std::string_view title = "t", std::int64_t updated_at = 1000,
            std::optional<std::string> user_id = std::nullopt) const {
    exec("INSERT INTO chats (id, title, created_at, updated_at, user_id) VALUES (?1, ?2, ?3, ?3, ?4)", id, title,
         updated_at, user_id);
  }

  void message(const MessageRow& row) const {
    exec(
        "INSERT INTO chat_messages (id, chat_id, role, content, created_at, day_marker, metadata, tool_calls, "
        "tool_results) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)",
        row.id, row.chat_id, row.role, row.content, row.created_at, row.day_marker, row.metadata, row.tool_calls,
        row.tool_results);
  }

  std::int64_t count(std::string_view sql) const { return int64(sql).value_or(-1); }
};

// A body sent with the JSON content type.
inline server::handlers::RequestBody json_body(std::string_view text) {
  return {std::string_view("application/json"), text};
}

// The answer's body as JSON (a failure of the test when it is not JSON).
inline nlohmann::json body_json(const server::middleware::Answer& answer) {
  auto value = nlohmann::json::parse(answer.body, nullptr, false);
  if (value.is_discarded()) ADD_FAILURE() << "not JSON: " << answer.body;
  return value;
}

// The ids of a message or chat array, in order.
inline std::vector<std::string> ids_of(const nlohmann::json& list) {
  std::vector<std::string> ids;
  for (const auto& item : list) ids.push_back(item.value("id", std::string("?")));
  return ids;
}

}  // namespace vexo::test
