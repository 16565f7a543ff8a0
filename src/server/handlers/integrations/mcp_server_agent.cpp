/*
 * Carries out the "vexo" tool: call_agent_tool reads resource and action and hands over to one
 * action, which answers text plus an error flag. Chat, history, reset and list need state.runner
 * and answer an error text without it, while an event goes to state.events. send_chat starts a run
 * and drains its event stream into one text until the run is done, the stream ends or the time
 * limit passes. Session keys tie the chat actions together: send_chat puts "mcp-" before the
 * session id, and history and reset look for keys with that prefix.
 */
#include <chrono>
#include <nlohmann/json.hpp>

#include "agent/session_reset.hpp"
#include "agent/session_store.hpp"
#include "db/queries/sessions.hpp"
#include "server/handlers/integrations/mcp_server.hpp"

namespace vexo::server::handlers::mcp_server {

namespace {

using nlohmann::json;
using nlohmann::ordered_json;

constexpr std::int64_t kDefaultSendSeconds = 300;
constexpr std::int64_t kMaxSendSeconds = 600;

// A missing key, a value that is not a string and arguments that are no object all read as the
// empty string, so callers need just one check for "not given".
std::string agent_text(const json& arguments, const char* key) {
  if (!arguments.is_object()) return {};
  const auto found = arguments.find(key);
  return found != arguments.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// Whole seconds: a non-negative JSON integer capped at 600, anything else 300.
std::int64_t agent_time_limit(const json& arguments) {
  // Examples: 5 gives 5, 0 gives 0, 900 gives 600, while -1, 30.5 and "60" give 300.
  if (!arguments.is_object()) return kDefaultSendSeconds;
  const auto found = arguments.find("timeout_secs");
  if (found == arguments.end() || !found->is_number_integer()) return kDefaultSendSeconds;
  // The parser stores non-negative integers as unsigned. The cap is applied before the cast
  // because a value above the signed 64-bit range would otherwise turn negative.
  if (found->is_number_unsigned()) {
    return static_cast<std::int64_t>(std::min<std::uint64_t>(found->get<std::uint64_t>(), kMaxSendSeconds));
  }
  // Parsed input gets here only with a negative number; a json value built in code may hold a
  // non-negative number as signed, hence the second cap.
  const auto seconds = found->get<std::int64_t>();
  return seconds < 0 ? kDefaultSendSeconds : std::min(seconds, kMaxSendSeconds);
}

// History and reset address "mcp-" keys only: an id without the prefix gets it.
std::string agent_history_key(std::string_view session_id) {
  // "debug" becomes "mcp-debug", the key send_chat uses for session_id "debug"; "mcp-debug" stays
  // as it is.
  if (session_id.starts_with("mcp-")) return std::string(session_id);
  return "mcp-" + std::string(session_id);
}

// An absent value becomes an explicit null, so every row shows the same keys whatever its columns
// hold.
template <class T>
ordered_json agent_nullable(const std::optional<T>& value) {
  return value ? ordered_json(*value) : ordered_json(nullptr);
}

// Indents by two spaces. With the replace handler, invalid UTF-8 in stored text comes out as the
// replacement character; the default handler would throw and lose the whole answer.
std::string agent_pretty(const ordered_json& rows) {
  return rows.dump(2, ' ', false, ordered_json::error_handler_t::replace);
}

}  // namespace

const json& agent_tool_definition() {
  // Built on the first call, which C++ makes thread-safe for a local static, and then shared, so
  // the returned reference stays valid for later calls.
  static const json definition = [] {
    const auto property = [](const char* type, const char* description) {
      return json{{"type", type}, {"description", description}};
    };
    // In these initialiser lists a list of name and value pairs becomes an object, while
    // {"action"} becomes an array with one string, the form a schema's "required" takes.
    return json{
        {"name", "vexo"},
        {"description",
         "Chat with vexo's agent and manage sessions. For skills/workflows/roles use the existing skill(), work(), "
         "role() tools.\n\nChat:\n  vexo(resource: \"chat\", action: \"send\", message: \"...\")\n  vexo(resource: "
         "\"chat\", action: \"send\", message: \"...\", session_id: \"debug\")\n\nEvents:\n  vexo(action: \"emit\", "
         "source: \"my.event\")\n\nSessions:\n  vexo(resource: \"sessions\", action: \"list\")\n  vexo(resource: "
         "\"my-session\", action: \"history\")\n  vexo(resource: \"my-session\", action: \"reset\")"},
        {"inputSchema",
         {{"type", "object"},
          {"required", {"action"}},
          {"properties",
           {{"resource", property("string", "Target: 'chat', 'sessions', or a session id")},
            {"action", property("string", "send, list, history, reset, emit")},
            {"message", property("string", "Chat message (for action: send)")},
            {"session_id", property("string", "Session ID for chat continuity (default: mcp-default)")},
            {"timeout_secs", property("integer", "Max wait seconds for chat (default: 300, max: 600)")},
            {"source", property("string", "Event source (for action: emit)")},
            {"payload", property("object", "Event payload (for action: emit)")}}}}}};
  }();
  return definition;
}

// The order of the tests matters: "emit" ignores the resource, and for history and reset the
// resource itself is the session id, so "chat" with "history" reads the session "mcp-chat". "list"
// works with "sessions" alone.
AgentToolResult call_agent_tool(const AppState& state, const json& arguments) {
  const std::string resource = agent_text(arguments, "resource");
  const std::string action = agent_text(arguments, "action");
  if (resource == "chat" && action == "send") return send_chat(state, arguments);
  if (action == "emit") return emit_event(state, arguments);
  if (resource == "sessions" && action == "list") return list_agent_sessions(state);
  if (!resource.empty() && action == "history") return chat_history(state, resource);
  if (!resource.empty() && action == "reset") return reset_chat(state, resource);
  return {"Unknown vexo action '" + action + "' on resource '" + resource + "'", true};
}

AgentToolResult send_chat(const AppState& state, const json& arguments) {
  // A non-empty message also proves that arguments is an object, which the lookups below rely on.
  const std::string message = agent_text(arguments, "message");
  if (message.empty()) return {"Missing 'message' parameter", true};
  std::string session_id = "mcp-default";
  if (arguments.contains("session_id") && arguments["session_id"].is_string()) {
    session_id = arguments["session_id"].get<std::string>();
  }
  const auto limit = std::chrono::seconds(agent_time_limit(arguments));
  if (!state.runner) return {"Runner error: the agent runner is not available", true};

  // Destroying a stop_source does not request a stop, so the run is cancelled only where
  // request_stop is called below.
  std::stop_source cancel;
  agent::RunRequest request;
  request.session_key = "mcp-" + session_id;
  request.prompt = message;
  request.channel = "mcp";
  request.cancel = cancel.get_token();
  // A run that cannot start ends here, before there is any text to keep.
  auto events = state.runner->run(std::move(request));
  if (!events) return {"Runner error: " + events.error().message(), true};

  AgentToolResult result;
  std::vector<std::string> tools_used;
  // One deadline covers the whole answer, not each event: with a limit of 300 s and 290 s used,
  // the next receive waits at most 10 s.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (true) {
    // Clamped at zero, since the subtraction turns negative once the deadline has passed between
    // two events.
    const auto remaining =
        std::max(deadline - std::chrono::steady_clock::now(), std::chrono::steady_clock::duration::zero());
    auto event = events->receive({}, remaining);
    // No event means either the time limit or another end of the stream. The latter keeps the
    // collected text and flag as they are; a timeout after "Hel" answers "Hel", a blank line and
    // "[Timed out]", marked as an error.
    if (!event) {
      if (event.error() == common::RecvError::TimedOut) {
        cancel.request_stop();  // the time limit also ends the run itself
        result.text = result.text.empty() ? "[Timed out]" : result.text + "\n\n[Timed out]";
        result.is_error = true;
      }
      break;
    }
    // Inside the switch, continue goes on to the next event, whereas break leaves only the switch
    // and reaches the break behind it, which ends the loop. A new case that should keep reading
    // therefore needs continue.
    switch (event->kind) {
      case ai::StreamEventKind::Text:
        result.text += event->text;
        continue;
      case ai::StreamEventKind::ToolCall:
        if (event->tool_call) tools_used.push_back(event->tool_call->name);
        continue;
      // An error event does not end the loop: its text is appended, the flag stays set, and later
      // events are still collected until the stream is done.
      case ai::StreamEventKind::Error:
        if (event->error) {
          result.text += "\n[Error: " + *event->error + "]";
          result.is_error = true;
        }
        continue;
      case ai::StreamEventKind::ApprovalRequest:
        // Nobody is there to ask: the MCP caller's own request is taken as the approval.
        if (event->tool_call && state.pending_approvals) state.pending_approvals->answer(event->tool_call->id, true);
        continue;
      case ai::StreamEventKind::AskRequest:
        // The event's text is what pending_questions is addressed with, so an event without text
        // is skipped. The reply is "yes" whatever was asked.
        if (!event->text.empty() && state.pending_questions) state.pending_questions->answer(event->text, "yes");
        continue;
      case ai::StreamEventKind::Done:
        break;
      default:
        continue;
    }
    break;
  }
  // Appended after the loop, so it also follows a timeout or an error. Names keep call order and
  // repeats: two "read" calls and one "work" give "[Tools used: read, read, work]".
  if (!tools_used.empty()) {
    result.text += "\n\n[Tools used: ";
    for (std::size_t i = 0; i < tools_used.size(); ++i) result.text += (i ? ", " : "") + tools_used[i];
    result.text += "]";
  }
  return result;
}

AgentToolResult chat_history(const AppState& state, std::string_view session_id) {
  if (!state.runner) return {"Failed to get history: the agent runner is not available", true};
  const auto& store = state.runner->services().sessions;
  // Two layers come back: the outer one tells a failed query, the inner one whether the session
  // exists. An unknown session is no error and answers "[]".
  auto session = db::queries::find_session(store.db(), agent_history_key(session_id), "agent", "");
  if (!session) return {"Failed to get history: " + session.error().message(), true};
  ordered_json rows = ordered_json::array();
  if (*session) {
    auto messages = agent::runner::load_chat_messages(store, (*session)->id);
    if (!messages) return {"Failed to get history: " + messages.error().message(), true};
    for (const auto& m : *messages) {
      // ordered_json keeps the keys in the order written here; plain json would sort them by name.
      rows.push_back(ordered_json{{"id", m.id},
                                  {"chatId", m.chat_id},
                                  {"role", m.role},
                                  {"content", m.content},
                                  {"metadata", agent_nullable(m.metadata)},
                                  {"createdAt", m.created_at},
                                  {"dayMarker", agent_nullable(m.day_marker)},
                                  {"toolCalls", agent_nullable(m.tool_calls)},
                                  {"toolResults", agent_nullable(m.tool_results)},
                                  {"tokenEstimate", agent_nullable(m.token_estimate)}});
    }
  }
  return {agent_pretty(rows), false};
}

AgentToolResult reset_chat(const AppState& state, std::string_view session_id) {
  if (!state.runner) return {"Failed to reset session: the agent runner is not available", true};
  // The prefixed key addresses the session, but the answer below names the id as the caller gave
  // it.
  auto reset = agent::reset_session_history(*state.runner, agent_history_key(session_id), "");
  if (!reset) return {"Failed to reset session: " + reset.error().message(), true};
  return {"Session '" + std::string(session_id) + "' reset", false};
}

AgentToolResult list_agent_sessions(const AppState& state) {
  if (!state.runner) return {"Failed to list sessions: the agent runner is not available", true};
  // Lists what the "agent" scope holds, the same scope chat_history searches. No "mcp-" filter is
  // applied here.
  auto sessions = db::queries::list_sessions_in_scope(state.runner->services().db, "agent");
  if (!sessions) return {"Failed to list sessions: " + sessions.error().message(), true};
  ordered_json rows = ordered_json::array();
  for (const auto& s : *sessions) {
    rows.push_back(ordered_json{{"id", s.id},
                                {"name", agent_nullable(s.name)},
                                {"scope", agent_nullable(s.scope)},
                                {"scopeId", agent_nullable(s.scope_id)},
                                {"summary", agent_nullable(s.summary)},
                                {"tokenCount", agent_nullable(s.token_count)},
                                {"messageCount", agent_nullable(s.message_count)},
                                {"lastCompactedAt", agent_nullable(s.last_compacted_at)},
                                {"metadata", agent_nullable(s.metadata)},
                                {"createdAt", s.created_at},
                                {"updatedAt", s.updated_at},
                                {"compactionCount", agent_nullable(s.compaction_count)},
                                {"memoryFlushAt", agent_nullable(s.memory_flush_at)},
                                {"memoryFlushCompactionCount", agent_nullable(s.memory_flush_compaction_count)},
                                {"sendPolicy", agent_nullable(s.send_policy)},
                                {"modelOverride", agent_nullable(s.model_override)},
                                {"providerOverride", agent_nullable(s.provider_override)},
                                {"authProfileOverride", agent_nullable(s.auth_profile_override)},
                                {"authProfileOverrideSource", agent_nullable(s.auth_profile_override_source)},
                                {"verboseLevel", agent_nullable(s.verbose_level)},
                                {"customLabel", agent_nullable(s.custom_label)},
                                {"lastEmbeddedMessageId", agent_nullable(s.last_embedded_message_id)},
                                {"activeTask", agent_nullable(s.active_task)},
                                {"lastSummarizedCount", agent_nullable(s.last_summarized_count)},
                                {"workTasks", agent_nullable(s.work_tasks)}});
  }
  return {agent_pretty(rows), false};
}

AgentToolResult emit_event(const AppState& state, const json& arguments) {
  const std::string source = agent_text(arguments, "source");
  if (source.empty()) return {"Missing 'source' parameter", true};
  // The contains test must come first, because indexing a const json object with a missing key is
  // undefined behaviour. A missing payload and an explicit null both travel as null, and any other
  // JSON type passes unchanged.
  json payload = arguments.is_object() && arguments.contains("payload") ? arguments["payload"] : json(nullptr);
  // The endpoint acts for the run that started most recently, so the event carries that run's origin.
  const tools::Origin origin = state.current_run ? state.current_run->tool_context().origin : tools::Origin::App;
  if (state.events) state.events->emit(tools::ToolEvent::make(source, "mcp", std::move(payload), origin));
  return {"Event '" + source + "' emitted", false};
}

}  // namespace vexo::server::handlers::mcp_server
