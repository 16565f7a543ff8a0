/*
 * Keeps chat history in the database and turns it back into messages for a provider request.
 * Messages are filed under a chat id derived from the session's name, and appending, loading and
 * resetting all get it from chat_id_for_session, so they reach the same rows. A name cache behind
 * a shared pointer spares a query per lookup; create_session and get_session_cached fill it. On
 * the way to a request, load_chat_messages first leaves out orphaned tool answers, then
 * to_request_messages parses the JSON columns and the images.
 */
#include "agent/session_store.hpp"

#include <mutex>
#include <shared_mutex>
#include <unordered_map>
#include <utility>

#include "agent/stored_tools.hpp"
#include "common/json_record.hpp"
#include "common/random.hpp"

namespace vexo::agent {

// Maps session ids to names. An empty name is a real entry, meaning that the lookup found no name,
// and is different from a missing entry, which means nobody has looked yet.
struct SessionStore::NameCache {
  mutable std::shared_mutex mutex;
  std::unordered_map<std::string, std::string> names;
};

SessionStore::SessionStore(db::DbPool db) : db_(std::move(db)), cache_(std::make_shared<NameCache>()) {}

// Returns a copy, so the result stays valid after the lock is released and another thread replaces
// the entry. Readers share the lock and do not hold each other up.
std::optional<std::string> SessionStore::cached_name(std::string_view session_id) const {
  const std::shared_lock lock(cache_->mutex);
  const auto found = cache_->names.find(std::string(session_id));
  if (found == cache_->names.end()) return std::nullopt;
  return found->second;
}

// Overwrites on purpose: a session first cached with an empty name gets its real one when
// create_session runs later, which a plain insert would ignore.
void SessionStore::cache_name(const std::string& session_id, std::string name) const {
  const std::unique_lock lock(cache_->mutex);
  cache_->names.insert_or_assign(session_id, std::move(name));
}

}  // namespace vexo::agent

namespace vexo::agent::runner {

namespace {

// The JSON column of a request message: absent for "", "null" and "[]", and for text that does not parse.
std::optional<nlohmann::json> store_request_json(const std::optional<std::string>& text) {
  if (stored_tools::carries_nothing(text)) return std::nullopt;
  return stored_tools::parse(text);
}

// Built on first use and then shared; the language makes the initialisation of a local static safe
// across threads. The field names must match the ones Runner::run writes into the metadata, or
// stored images could not be read back.
const common::json_record::Reader<ai::ImageContent>& store_image_reader() {
  namespace jr = common::json_record;
  static const auto reader = jr::record<ai::ImageContent>(
      "ImageContent",
      {jr::field("media_type", &ai::ImageContent::media_type), jr::field("data", &ai::ImageContent::data)});
  return reader;
}

// The images listed in a message's metadata, or nothing when the metadata holds no readable list.
std::optional<std::vector<ai::ImageContent>> store_images(const std::optional<std::string>& metadata) {
  namespace jr = common::json_record;
  if (!metadata) return std::nullopt;
  const auto parsed = jr::parse(*metadata);
  if (!parsed || parsed->kind != jr::Value::Kind::Object) return std::nullopt;
  const jr::Value* images = nullptr;
  for (std::size_t i = 0; i < parsed->keys.size(); ++i) {
    if (parsed->keys[i].text == "images") images = &parsed->items[i];  // a repeated key: the last one counts
  }
  // An empty array is not the same as no array: "images": [] passes this test and gives an empty
  // list, while a missing key or another type gives nothing.
  if (images == nullptr || images->kind != jr::Value::Kind::Array) return std::nullopt;
  std::vector<ai::ImageContent> out;
  out.reserve(images->items.size());
  for (const auto& item : images->items) {
    auto image = store_image_reader().read(item);
    // One unreadable entry discards the whole list, so a message comes back with its complete set
    // of images or with none.
    if (!image) return std::nullopt;
    out.push_back(std::move(*image));
  }
  return out;
}

}  // namespace

// Finds or creates the session. A new id is offered on each call, but the row that comes back
// decides, so callers must use the returned id. An empty user_id selects the "agent" scope, a
// user_id such as "u1" the "user" scope.
StoreResult<Session> create_session(const SessionStore& store, std::string_view name, std::string_view user_id) {
  const std::string id = common::random::uuid_v4();
  const std::string_view scope = user_id.empty() ? "agent" : "user";
  auto session = db::queries::upsert_session(store.db(), id, name, scope, user_id);
  if (!session) return std::unexpected(session.error());
  // Cached under the id of the returned row, not the one generated above. This way the chat id
  // lookup of the first append needs no query.
  store.cache_name(session->id, session->name.value_or(""));
  return session;
}

// Cannot report a failure: a lookup error, a missing session and an empty name all lead to the
// fallback. Session "s1" with the name "web" uses chat "web"; without a name it uses "chat-s1".
std::string chat_id_for_session(const SessionStore& store, std::string_view session_id) {
  auto name = get_session_cached(store, session_id);
  if (name && !name->empty()) return *name;
  return "chat-" + std::string(session_id);
}

StoreResult<std::string> get_session_cached(const SessionStore& store, std::string_view session_id) {
  if (auto cached = store.cached_name(session_id)) return *cached;
  auto session = db::queries::get_session(store.db(), session_id);
  // Returns before the cache is written, so a database error is not remembered and the next call
  // asks again.
  if (!session) return std::unexpected(session.error());
  // A session that does not exist and one without a name both become "" and are cached as such, so
  // later calls for that id are answered without a query.
  std::string name = *session ? (*session)->name.value_or("") : std::string();
  store.cache_name(std::string(session_id), name);
  return name;
}

// Returns the session's summary. It is read from the database on each call, as the cache holds
// names only. An unknown session and one without a summary both give an empty string, so callers
// cannot tell them apart.
StoreResult<std::string> load_session(const SessionStore& store, std::string_view session_id) {
  auto session = db::queries::get_session(store.db(), session_id);
  if (!session) return std::unexpected(session.error());
  if (!*session) return std::string();
  return (*session)->summary.value_or("");
}

StoreResult<ChatMessage> append_session_message(const SessionStore& store, std::string_view session_id,
                                                std::string_view role, std::string_view content,
                                                const std::optional<std::string>& tool_calls,
                                                const std::optional<std::string>& tool_results,
                                                const std::optional<std::string>& metadata) {
  // Empty content is fine as long as the message carries tool calls or results, as when a model
  // answers with tool calls alone. A tool column holding just "[]" does not count as carrying
  // something.
  if (content.empty() && stored_tools::carries_nothing(tool_calls) && stored_tools::carries_nothing(tool_results)) {
    return std::unexpected(common::AppError::validation("empty message"));
  }
  const std::string chat_id = chat_id_for_session(store, session_id);
  const std::string id = common::random::uuid_v4();
  const std::size_t bytes =
      content.size() + (tool_calls ? tool_calls->size() : 0) + (tool_results ? tool_results->size() : 0);
  // A rough size in whole units of four bytes, rounded down: 10 bytes of content and 7 of tool
  // calls give 17 / 4 = 4, and 3 bytes give 0. Metadata is left out, so attached images do not
  // raise it.
  const auto estimate = static_cast<std::int64_t>(bytes / 4);

  auto stored = db::queries::append_session_message(store.db(), id, chat_id, role, content, tool_calls, tool_results,
                                                    estimate, metadata);
  // Leaves before the counter is touched, so a message that was not stored is not counted.
  if (!stored) return std::unexpected(stored.error());
  // The counter is bookkeeping: the message is stored whether or not it can be counted.
  (void)db::queries::increment_message_count(store.db(), session_id);
  return stored;
}

StoreResult<std::vector<ChatMessage>> load_chat_messages(const SessionStore& store, std::string_view session_id) {
  auto rows = db::queries::list_chat_messages(store.db(), chat_id_for_session(store, session_id));
  if (!rows) return std::unexpected(rows.error());
  // Needs the complete history, so it must run before the loop below moves messages out of the
  // rows.
  const auto known = stored_tools::known_call_ids(*rows);

  std::vector<ChatMessage> kept;
  kept.reserve(rows->size());
  for (auto& message : *rows) {
    if (message.role == "tool") {
      const auto results = stored_tools::parse_array(message.tool_results);
      // Leaves out a tool answer whose call is not in the history, because chat APIs commonly
      // refuse a request with such an answer. Results that do not parse as an array are kept,
      // since nothing can be said about their calls. The row itself stays in the database.
      if (results && !stored_tools::answers_known_call(*results, known)) continue;
    }
    kept.push_back(std::move(message));
  }
  return kept;
}

// Two separate steps, messages first. If the delete fails, the session row is left as it was; if
// the second step fails, the messages are already gone and the caller gets that error.
StoreResult<void> reset_session_history(const SessionStore& store, std::string_view session_id) {
  const std::string chat_id = chat_id_for_session(store, session_id);
  if (auto deleted = db::queries::delete_chat_messages(store.db(), chat_id); !deleted) {
    return std::unexpected(deleted.error());
  }
  return db::queries::reset_session(store.db(), session_id);
}

std::vector<Message> to_request_messages(const std::vector<ChatMessage>& messages) {
  std::vector<Message> out;
  out.reserve(messages.size());
  for (const auto& stored : messages) {
    const bool no_calls = !stored.tool_calls || stored.tool_calls->empty();
    const bool no_results = !stored.tool_results || stored.tool_results->empty();
    // Images alone do not keep a row. Because rows can be skipped, positions in the result need
    // not match positions in the input.
    if (stored.content.empty() && no_calls && no_results) continue;
    Message message;
    message.role = stored.role;
    message.content = stored.content;
    // Tool data that cannot be parsed becomes absent here, so a damaged column costs the message
    // that one field and does not fail the conversion.
    message.tool_calls = store_request_json(stored.tool_calls);
    message.tool_results = store_request_json(stored.tool_results);
    message.images = store_images(stored.metadata);
    out.push_back(std::move(message));
  }
  return out;
}

}  // namespace vexo::agent::runner
