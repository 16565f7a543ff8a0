// The "session" resource: the stored sessions, one session's history, and a text search across the most
// recently updated sessions.
#include <nlohmann/json.hpp>
#include <string>

#include "common/text.hpp"
#include "db/queries/chats.hpp"
#include "db/queries/sessions.hpp"
#include "tools/bot/bot_tool.hpp"
#include "tools/bot/fields.hpp"

namespace vexo::tools::bot {
namespace {

// The header line of the listing counts the rows returned, so "50 sessions" can stand for a larger
// store.
constexpr std::int64_t kListedSessions = 50;
constexpr std::size_t kHistoryShown = 50;
constexpr std::size_t kHistoryBytes = 200;
constexpr std::int64_t kSearchedSessions = 100;
constexpr std::size_t kHitBytes = 150;
constexpr std::int64_t kDefaultHits = 20;

// Messages are stored under the session's chat id: its name, or "chat-" + id when it has none.
std::string chat_id_of(const db::queries::Session& session) {
  // An empty name counts as none, so a session with id "7" and name "" has its messages under
  // "chat-7".
  if (session.name && !session.name->empty()) return *session.name;
  return "chat-" + session.id;
}

// The chat id of a session id; an id that names no session is taken as a chat id itself.
db::queries::QueryResult<std::string> chat_id_for(const db::DbPool& pool, const std::string& session_id) {
  // The result has two layers: an error when the query failed, and an empty optional when no
  // session has this id. Only the second falls back to the given text, so a database failure is
  // not mistaken for a chat id.
  auto session = db::queries::get_session(pool, session_id);
  if (!session) return std::unexpected(session.error());
  return *session ? chat_id_of(**session) : session_id;
}

// A session_id in the input wins over the caller's own session, so history and clear can act on
// another session.
std::string session_of(const nlohmann::json& input, const ToolContext& context) {
  return text_member(input, "session_id").value_or(context.session_id);
}

ToolResult session_list(const BotTool& tool) {
  auto sessions = db::queries::list_sessions(tool.pool(), kListedSessions, 0);
  if (!sessions) return ToolResult::error("Failed to list sessions: " + sessions.error().message());
  if (sessions->empty()) return ToolResult::ok("No sessions.");
  std::string text = std::to_string(sessions->size()) + " sessions:\n";
  for (std::size_t i = 0; i < sessions->size(); ++i) {
    const auto& session = (*sessions)[i];
    if (i > 0) text += "\n";
    text += "- " + session.id + " (" + session.name.value_or("-") +
            "): " + std::to_string(session.message_count.value_or(0)) + " messages";
  }
  return ToolResult::ok(std::move(text));
}

ToolResult session_history(const BotTool& tool, const nlohmann::json& input, const ToolContext& context) {
  const std::string session_id = session_of(input, context);
  auto chat_id = chat_id_for(tool.pool(), session_id);
  if (!chat_id) return ToolResult::error("Failed to get history: " + chat_id.error().message());
  auto messages = db::queries::list_chat_messages(tool.pool(), *chat_id);
  if (!messages) return ToolResult::error("Failed to get history: " + messages.error().message());
  if (messages->empty()) return ToolResult::ok("No messages in session: " + session_id);
  std::string text = std::to_string(messages->size()) + " messages:\n";
  // Start of the last fifty in the order the query returned them. With 120 messages first is 70
  // and rows 70 to 119 are printed, while the header still says 120. With 50 or fewer first is 0,
  // and the test also keeps the unsigned subtraction from wrapping.
  const std::size_t first = messages->size() > kHistoryShown ? messages->size() - kHistoryShown : 0;
  for (std::size_t i = first; i < messages->size(); ++i) {
    const auto& message = (*messages)[i];
    if (i > first) text += "\n";
    text += "[" + message.id + "] " + message.role + ": " + cut_with_ellipsis(message.content, kHistoryBytes);
  }
  return ToolResult::ok(std::move(text));
}

ToolResult session_clear(const BotTool& tool, const nlohmann::json& input, const ToolContext& context) {
  const std::string session_id = session_of(input, context);
  // Takes the session id itself, without the chat id lookup that session_history needs.
  auto reset = db::queries::reset_session(tool.pool(), session_id);
  if (!reset) return ToolResult::error("Failed to clear session: " + reset.error().message());
  return ToolResult::ok("Cleared session: " + session_id);
}

ToolResult session_query(const BotTool& tool, const nlohmann::json& input) {
  const std::string query = text_or(input, "query");
  if (query.empty()) return ToolResult::error("query is required for cross-session search");
  // Read as unsigned: 0 stops after the first hit, a negative limit sets no cap.
  const auto limit = static_cast<std::uint64_t>(int64_member(input, "limit").value_or(kDefaultHits));
  auto sessions = db::queries::list_sessions(tool.pool(), kSearchedSessions, 0);
  if (!sessions) return ToolResult::error("Cross-session search failed: " + sessions.error().message());

  // Both sides are lowered for the comparison, while the hit line is cut from the message as
  // stored.
  const std::string needle = common::text::to_lower(query);
  std::uint64_t found = 0;
  std::string lines;
  for (const auto& session : *sessions) {
    auto messages = db::queries::list_chat_message_texts(tool.pool(), chat_id_of(session));
    // A session whose messages cannot be read is skipped, so one failure does not discard the hits
    // from the others.
    if (!messages) continue;
    for (const auto& message : *messages) {
      if (common::text::to_lower(message.content).find(needle) == std::string::npos) continue;
      if (found > 0) lines += "\n";
      lines += "- [" + session.id + "] " + message.role + ": " + cut_with_ellipsis(message.content, kHitBytes);
      // Counted before the comparison, so a limit of 3 stops right after the third hit is added.
      if (++found >= limit) break;
    }
    // The inner break leaves only one session's messages, so the cap is tested again here. With
    // limit 0 the test found >= limit holds even before a hit; found > 0 keeps the search going
    // until there is one.
    if (found > 0 && found >= limit) break;
  }
  if (found == 0) return ToolResult::ok("No messages found matching: " + query);
  return ToolResult::ok("Found " + std::to_string(found) + " messages:\n" + lines);
}

}  // namespace

// status answers from the context alone, while the other known actions go to the database. Names
// are matched exactly, case included.
ToolResult session_action(const BotTool& tool, const nlohmann::json& input, const ToolContext& context) {
  const std::string action = text_or(input, "action");
  if (action == "list") return session_list(tool);
  if (action == "history") return session_history(tool, input, context);
  if (action == "status") return ToolResult::ok("Current session: " + context.session_id);
  if (action == "clear") return session_clear(tool, input, context);
  if (action == "query") return session_query(tool, input);
  return ToolResult::error("Unknown session action: " + action + ". Available: list, history, status, clear, query");
}

}  // namespace vexo::tools::bot
