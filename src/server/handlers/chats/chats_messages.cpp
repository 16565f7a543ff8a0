/*
 * The JSON bodies and path ids of the message routes are turned here into reads and writes of
 * stored chat messages. Each public handler wraps a private function that yields a JSON value or
 * an AppError, and to_answer makes the response from either. Handlers that take a body run
 * read_json_body first and return its refusal before the database is touched. Inside the private
 * functions each failed step returns at once, so later steps can rely on the earlier ones.
 */
#include "server/handlers/chats/chats_messages.hpp"

#include <nlohmann/json.hpp>

#include "common/json_record.hpp"
#include "common/random.hpp"
#include "db/queries/chats.hpp"
#include "db/queries/run.hpp"
#include "server/handlers/chats/chats_json.hpp"

namespace vexo::server::handlers::chats {

namespace {

using Json = nlohmann::json;
using Outcome = std::expected<Json, common::AppError>;
namespace q = db::queries;

struct EditMessageBody {
  std::string content;
};

// Built on the first call and shared afterwards; the language makes the initialisation of a local
// static thread-safe.
const common::json_record::Reader<EditMessageBody>& chats_edit_body_reader() {
  static const auto reader = common::json_record::record<EditMessageBody>(
      "EditMessageBody", {common::json_record::field("content", &EditMessageBody::content)});
  return reader;
}

Outcome chats_list_messages(const db::DbPool& pool, std::string_view chat_id) {
  auto messages = q::list_chat_messages(pool, chat_id);
  if (!messages) return std::unexpected(messages.error());
  // Works on the list in place, so it has to run before the list is turned into JSON.
  prepare_messages(*messages);
  return Json{{"messages", message_list_json(*messages)}};
}

Outcome chats_send(const db::DbPool& pool, const common::json_record::Value& body) {
  const auto chat_id = string_member(body, "chatId");
  // Tests presence, not length: an empty string passes, while a number or null counts as missing.
  if (!chat_id) return std::unexpected(common::AppError::validation("chatId required"));
  const auto content = string_member(body, "content");
  if (!content) return std::unexpected(common::AppError::validation("content required"));
  // A role of another type also falls back, so {"role": 5} is stored as "user"; any string is
  // passed on unchanged.
  const std::string role = string_member(body, "role").value_or("user");
  auto stored = q::create_chat_message(pool, common::random::uuid_v4(), *chat_id, role, *content);
  if (!stored) return std::unexpected(stored.error());
  // Moving the chat up the list is a courtesy: the message is stored whatever happens here.
  (void)q::execute(pool, "UPDATE chats SET updated_at = unixepoch() WHERE id = ?1", *chat_id);
  return message_json(*stored);
}

Outcome chats_edit(const db::DbPool& pool, std::string_view message_id, const std::string& content) {
  auto message =
      q::read_optional(pool, "SELECT * FROM chat_messages WHERE id = ?1", q::chat_message_from_row, message_id);
  if (!message) return std::unexpected(message.error());
  // Two layers: the outer result tells whether the read worked, the inner optional whether a row
  // exists.
  if (!*message) return std::unexpected(common::AppError::not_found());
  if ((*message)->role != "user") return std::unexpected(common::AppError::validation("can only edit user messages"));
  if (auto updated = q::update_chat_message(pool, message_id, content); !updated) {
    return std::unexpected(updated.error());
  }
  // Runs after the text update, so a failed update leaves the later messages in place. The chat id
  // comes from the row because the route supplies only the message id.
  if (auto cut = q::truncate_chat_after(pool, (*message)->chat_id, message_id); !cut) {
    return std::unexpected(cut.error());
  }
  return Json{{"chatId", (*message)->chat_id}, {"success", true}};
}

}  // namespace

middleware::Answer list_messages(const db::DbPool& pool, std::string_view chat_id) {
  return to_answer(chats_list_messages(pool, chat_id));
}

middleware::Answer send_message(const db::DbPool& pool, const RequestBody& body) {
  auto value = read_json_body(body);
  if (!value) return value.error();
  return to_answer(chats_send(pool, *value));
}

middleware::Answer edit_message(const db::DbPool& pool, std::string_view message_id, const RequestBody& body) {
  auto value = read_json_body(body);
  if (!value) return value.error();
  // Unlike sending, editing reads through a record, so a missing content becomes a plain-text 422
  // instead of an AppError.
  auto edit = chats_edit_body_reader().read(*value);
  if (!edit) return body_shape_rejection(edit.error());
  return to_answer(chats_edit(pool, message_id, edit->content));
}

}  // namespace vexo::server::handlers::chats
