/*
 * Turns a message from the cloud into work on the local server. The handler starts a detached
 * thread for a message, and the topic then picks one of three paths: the app registry, an agent
 * run, or a plain pass to the event bus and the web UI. Both chat paths share the request builder
 * and the role lookup, and differ in how they name the session and when they create a chat row.
 * The event bus, hub, role table and registry may each be absent, and the step that needs one is
 * then skipped. Messages can overlap, so their order of arrival is not kept.
 */
#include "server/cloud/comm_inbound.hpp"

#include <thread>

#include "agent/keyparser.hpp"
#include "comm/message_text.hpp"
#include "common/log.hpp"
#include "common/text.hpp"
#include "db/queries/chats.hpp"
#include "notify/notify.hpp"
#include "pakt/manifest.hpp"
#include "pakt/registry.hpp"
#include "server/chat/chat_context.hpp"
#include "server/chat/chat_dispatch.hpp"

namespace vexo::server {

namespace {

constexpr std::string_view kInboundTarget = "vexo_server";
constexpr std::size_t kNotificationBytes = 80;

// The limit counts bytes, not characters. A text of exactly 80 bytes is shown whole; one of 81 is
// cut, and the dots come on top of the limit.
std::string notification_body(std::string_view text) {
  if (text.size() <= kNotificationBytes) return std::string(text);
  return std::string(common::text::utf8_prefix(text, kNotificationBytes)) + "...";
}

// A missing key and an empty value look the same to the callers.
std::string metadata_value(const comm::CommMessage& message, const std::string& key) {
  const auto found = message.metadata.find(key);
  return found == message.metadata.end() ? std::string() : found->second;
}

void emit(const AppState& state, std::string source, nlohmann::json payload) {
  if (!state.events) return;
  state.events->emit(tools::ToolEvent::make(std::move(source), "corvanet", std::move(payload), tools::Origin::Comm));
}

void publish(const AppState& state, std::string type, nlohmann::json data) {
  if (state.hub) state.hub->send(std::move(type), std::move(data));
}

// The context topic is only a view and is read before this returns, so the caller's string need
// not outlive the call.
chat_dispatch::DispatchRequest chat_request(const AppState& state, std::string session, std::string text,
                                            std::string role_id, std::string reply_topic, std::string conversation_id,
                                            std::string_view context_topic) {
  chat_dispatch::DispatchRequest request;
  request.session_id = std::move(session);
  request.prompt = std::move(text);
  request.channel = "corvanet";
  request.role_id = std::move(role_id);
  request.lane = "comm";
  // The reply target carries the topic and conversation the answer belongs to; the session id
  // alone is not meant to be taken apart for it.
  request.comm_reply =
      chat_dispatch::CommReplyTarget{.topic = std::move(reply_topic), .conversation_id = std::move(conversation_id)};
  request.context = build_chat_context(state.db, "channel", context_topic);
  request.origin = tools::Origin::Comm;
  return request;
}

void direct_chat(const AppState& state, const comm::CommMessage& message) {
  std::string text = comm::message_text(message.content);
  // A message without readable text ends here: no notification, no run and no event.
  if (text.empty()) return;
  notify::send("Message from " + message.from, notification_body(text));
  std::string session = agent::keyparser::cloud_session_key(message.topic, message.conversation_id);
  const std::string slug = metadata_value(message, "agent_slug");
  // An unknown or absent slug gives an empty role id. The run is still dispatched, just without a
  // role.
  std::string role_id = find_role_by_slug(state, slug);
  // This has to come before the dispatch, which moves session and role_id away. The result is
  // dropped, so a failed insert does not stop the run.
  if (!role_id.empty()) (void)db::queries::create_chat(state.db, session, "@" + slug + " (channel)");
  chat_dispatch::dispatch(state,
                          chat_request(state, std::move(session), std::move(text), std::move(role_id), message.topic,
                                       message.conversation_id, message.topic),
                          nullptr);
  // The event carries the content as received, not the extracted text. The message is const, so
  // the request above took copies of its fields and they are still intact here.
  emit(state, "corvanet." + message.topic,
       {{"from", message.from}, {"content", message.content}, {"conversation_id", message.conversation_id}});
}

void agent_space(const AppState& state, const comm::CommMessage& message) {
  std::string text = comm::message_text(message.content);
  if (text.empty()) return;
  const std::string slug = metadata_value(message, "agent_slug");
  std::string role_id = find_role_by_slug(state, slug);
  // Slug and conversation both go into the key, so two agents in one conversation keep separate
  // sessions: slug "writer" and conversation "42" give "corvanet:agent_space:writer:42".
  std::string session = "corvanet:agent_space:" + slug + ":" + message.conversation_id;
  std::string display = slug;
  // The role is looked up a second time by id and may have gone since; the slug then stays as the
  // display name.
  if (state.active_roles && !role_id.empty()) {
    if (const auto role = state.active_roles->find(role_id)) display = role->name;
  }
  (void)db::queries::create_chat(state.db, session, "Agent: " + display);
  notify::send("Agent space: " + display, notification_body(text));
  chat_dispatch::dispatch(state,
                          chat_request(state, std::move(session), std::move(text), std::move(role_id), "agent_space",
                                       message.conversation_id, "agent_space"),
                          nullptr);
  emit(state, "corvanet.agent_space." + slug,
       {{"from", message.from},
        {"content", message.content},
        {"conversation_id", message.conversation_id},
        {"agent_slug", slug}});
}

// The same message goes out twice: to the event bus under its topic, and to the UI with the
// receiver and kind added.
void forward(const AppState& state, const comm::CommMessage& message) {
  emit(state, "corvanet." + message.topic,
       {{"from", message.from}, {"content", message.content}, {"topic", message.topic}});
  publish(state, "comm_message",
          {{"from", message.from},
           {"to", message.to},
           {"content", message.content},
           {"type", std::string(comm::to_string(message.kind))},
           {"topic", message.topic}});
}

}  // namespace

comm::MessageHandler comm_message_handler(std::weak_ptr<const AppState> state) {
  return std::make_shared<const std::function<void(comm::CommMessage)>>(
      [state = std::move(state)](comm::CommMessage message) {
        // The strong reference moves into the thread, so the state outlives the handling of this
        // message even if the server lets go of it meanwhile.
        std::shared_ptr<const AppState> live = state.lock();
        if (!live) return;  // the server is going away
        std::thread([live = std::move(live), message = std::move(message)]() mutable {
          handle_comm_message(*live, std::move(message));
        }).detach();
      });
}

void handle_comm_message(const AppState& state, comm::CommMessage message) {
  if (message.topic == "installs") {
    // An "installs" message that does not parse is not dropped. It matches none of the chat topics
    // below and so reaches the UI through forward.
    if (auto event = pakt::InstallEvent::parse(message.content)) {
      handle_install_event(state, *event);
      return;
    }
  }
  if (message.topic == "chat" || message.topic == "dm") return direct_chat(state, message);
  if (message.topic == "agent_space") return agent_space(state, message);
  forward(state, message);
}

void handle_install_event(const AppState& state, const pakt::InstallEvent& event) {
  // The tool id becomes a folder name below the apps' folder: one that could climb out is refused first.
  if (!pakt::check_tool_id(event.tool_id)) {
    VLOG_WARN(kInboundTarget, "install event refused: invalid tool_id");
    publish(state, "tool_error", {{"error", "invalid tool_id"}});
    return;
  }
  // Without a registry the event ends silently: the UI gets neither "tool_event" nor "tool_error".
  if (!state.app_registry) return;
  if (auto handled = state.app_registry->handle_tool_event(event); !handled) {
    const std::string text = handled.error().message();
    VLOG_WARN(kInboundTarget, "install event handling failed: " + text);
    publish(state, "tool_error", {{"error", text}});
    return;
  }
  publish(state, "tool_event", {{"status", "ok"}});
}

std::string find_role_by_slug(const AppState& state, std::string_view slug) {
  if (slug.empty() || !state.active_roles) return {};
  // The shared lock covers the whole walk, and the id is copied out before it is released.
  const std::shared_lock lock(state.active_roles->mutex);
  for (const auto& [id, role] : state.active_roles->roles) {
    // Only the role name is normalised, not the slug: "Code Writer" becomes "code-writer" and
    // matches that slug, but not "Code-Writer". If two names give the same slug, the first one in
    // the map's order wins.
    std::string name = common::text::to_lower(role.name);
    std::ranges::replace(name, ' ', '-');
    if (name == slug) return id;
  }
  return {};
}

}  // namespace vexo::server
