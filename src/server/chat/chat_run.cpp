#include "server/chat/chat_run.hpp"

#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>

#include "comm/comm_manager.hpp"
#include "common/log.hpp"
#include "common/random.hpp"
#include "db/queries/chats.hpp"
#include "server/chat/chat_events.hpp"

namespace vexo::server::chat_dispatch {
namespace {

constexpr std::string_view kChatRunTarget = "vexo_server::chat_dispatch";

// Removes the job's registry entry when the job ends, however it ends; a newer run's entry stays.
class ChatRunGuard {
 public:
  ChatRunGuard(std::shared_ptr<ActiveRuns> runs, std::string session_id, std::stop_source run)
      : runs_(std::move(runs)), session_id_(std::move(session_id)), run_(std::move(run)) {}
  ~ChatRunGuard() {
    if (runs_) runs_->release(session_id_, run_);
  }
  ChatRunGuard(const ChatRunGuard&) = delete;
  ChatRunGuard& operator=(const ChatRunGuard&) = delete;

 private:
  std::shared_ptr<ActiveRuns> runs_;
  std::string session_id_;
  std::stop_source run_;
};

// The stored messages of one session's chat, as they were before the run began, so that the reply of a cloud
// chat is what this run stored. The runner keeps a session's messages in the chat named after the session
// key ("default" for an empty key).
class ChatRunReply {
 public:
  ChatRunReply(db::DbPool db, const std::string& session_key)
      : db_(std::move(db)), chat_id_(session_key.empty() ? "default" : session_key) {
    auto before = db::queries::list_chat_messages(db_, chat_id_);
    if (!before) {
      VLOG_WARN(kChatRunTarget, "failed to read the chat before a cloud run", {{"error", before.error().message()}});
      return;
    }
    for (const auto& message : *before) known_.insert(message.id);
  }

  // The text of the assistant messages stored since construction, in stored order ("" for none).
  std::string text() const {
    auto after = db::queries::list_chat_messages(db_, chat_id_);
    if (!after) {
      VLOG_WARN(kChatRunTarget, "failed to read the reply of a cloud run", {{"error", after.error().message()}});
      return {};
    }
    std::string out;
    for (const auto& message : *after) {
      if (message.role == "assistant" && !known_.contains(message.id)) out += message.content;
    }
    return out;
  }

 private:
  db::DbPool db_;
  std::string chat_id_;
  std::set<std::string> known_;
};

void chat_run_send_reply(const std::shared_ptr<comm::CommManager>& comms, const CommReplyTarget& target,
                         std::string content) {
  comm::CommMessage message{.id = common::random::uuid_v4(),
                            .from = {},
                            .to = {},
                            .topic = target.topic,
                            .conversation_id = target.conversation_id,
                            .content = std::move(content),
                            .kind = comm::CommMessageType::Message,
                            .metadata = {}};
  auto sent = comms ? comms->send(std::move(message)) : std::unexpected(comm::CommError::no_active_plugin());
  if (!sent) VLOG_WARN(kChatRunTarget, "failed to send comm reply", {{"error", sent.error().message()}});
}

void chat_run_publish(ClientHub& hub, HubEvent event) { hub.send(std::move(event.type), std::move(event.data)); }

// The run's chat events, published on the runner's own thread as it hands them over: a thread hand-off less
// between a model's delta and the client. Once the job has ended the stream (the run ended, the chat was
// cancelled or the job dropped) nothing more of the runner's is published, so the job's closing events
// come last.
class ChatRunStream {
 public:
  ChatRunStream(ChatRunIds ids, std::shared_ptr<ClientHub> hub, common::Clock& clock, std::stop_token cancel)
      : ids_(std::move(ids)), hub_(std::move(hub)), text_(clock), cancel_(std::move(cancel)) {}

  // On the run's thread. A cancelled chat drops what the runner still sends.
  void on_event(ai::StreamEvent event) {
    const std::lock_guard lock(mutex_);
    if (ended_ || cancel_.stop_requested()) return;
    if (event.kind == ai::StreamEventKind::Text) {
      if (auto flushed = text_.add(event.text)) chat_run_publish(*hub_, chat_stream_event(ids_, std::move(*flushed)));
      return;
    }
    if (auto ui = ui_event_for(ids_, std::move(event))) chat_run_publish(*hub_, std::move(*ui));
  }

  // Ends the stream; returns the text still pending.
  std::string end() {
    const std::lock_guard lock(mutex_);
    ended_ = true;
    return text_.take();
  }

 private:
  std::mutex mutex_;
  const ChatRunIds ids_;
  const std::shared_ptr<ClientHub> hub_;
  TextBatcher text_;
  const std::stop_token cancel_;
  bool ended_ = false;
};

enum class ChatRunEnd { Closed, Cancelled, Dropped };

// Waits until the runner closes the channel (every event was handed over before that), the chat is cancelled
// or the lane drops the job.
ChatRunEnd chat_run_wait(agent::RunEvents& run, std::stop_token cancel, std::stop_token lane_stop) {
  std::stop_source wake;
  const std::stop_callback on_cancel(cancel, [&wake] { wake.request_stop(); });
  const std::stop_callback on_drop(lane_stop, [&wake] { wake.request_stop(); });
  while (true) {
    auto next = run.receive(wake.get_token());
    if (next) continue;  // the events go to the stream; nothing is expected here
    if (next.error() == common::RecvError::Closed) return ChatRunEnd::Closed;
    return lane_stop.stop_requested() ? ChatRunEnd::Dropped : ChatRunEnd::Cancelled;
  }
}

}  // namespace

agent::RunRequest to_run_request(DispatchRequest& request) {
  agent::RunRequest run;
  run.session_key = request.session_id;
  run.prompt = request.prompt;
  run.system = request.system;
  run.user_id = request.user_id;
  run.channel = request.channel;
  run.role_id = request.role_id;
  run.images = std::move(request.images);
  if (request.context) {
    run.model_preference = request.context->model_preference;
    run.personality = request.context->personality_snippet;
    run.permissions = request.context->permissions;
    run.resource_grants = request.context->resource_grants;
  }
  run.cancel = request.cancel.get_token();
  run.max_iterations = 0;
  run.skip_memory_extract = false;
  run.origin = request.origin;
  return run;
}

agent::LaneResult run_and_stream(ChatJob job, std::stop_token lane_stop) {
  DispatchRequest& request = job.request;
  const ChatRunGuard guard(job.active_runs, request.session_id, request.cancel);
  const ChatRunIds ids{.session_id = request.session_id, .role_id = request.role_id};
  ClientHub& hub = *job.hub;

  std::optional<ChatRunReply> reply;
  if (request.comm_reply) reply.emplace(job.runner->services().db, request.session_id);

  agent::RunRequest run = to_run_request(request);
  if (job.gateway_usage) {
    run.on_rate_limit = [usage = job.gateway_usage](const ai::RateLimitInfo& report) { usage->record(report); };
  }
  // The text window opens as the run is asked for: its first events may come before run() returns.
  auto stream = std::make_shared<ChatRunStream>(ids, job.hub, *job.clock, request.cancel.get_token());
  run.on_event = [stream](ai::StreamEvent event) { stream->on_event(std::move(event)); };
  auto started = job.runner->run(std::move(run));
  if (!started) {
    const std::string error = started.error().message();
    VLOG_WARN(kChatRunTarget, "agent run failed", {{"error", error}});
    chat_run_publish(hub, chat_error_event(ids, error));
    chat_run_publish(hub, chat_complete_event(ids));
    return {};
  }

  const ChatRunEnd end = chat_run_wait(*started, request.cancel.get_token(), lane_stop);
  std::string pending = stream->end();
  if (end == ChatRunEnd::Dropped) {
    // Nobody reads this run any more: let the runner stop at its next check instead of running on unheard.
    request.cancel.request_stop();
    return {};
  }
  if (!pending.empty()) chat_run_publish(hub, chat_stream_event(ids, std::move(pending)));
  if (end == ChatRunEnd::Cancelled) {
    VLOG_INFO(kChatRunTarget, "chat run cancelled", {{"session_id", request.session_id}});
    chat_run_publish(hub, chat_cancelled_event(ids));
  }
  if (reply) {
    // Read after the runner closed its channel, when it has stored all it will store (a cancelled run sends
    // what it had stored when the cancel was seen; a reply cut off mid-stream is never stored).
    if (std::string content = reply->text(); !content.empty()) {
      chat_run_send_reply(job.comms, *request.comm_reply, std::move(content));
    }
  }
  chat_run_publish(hub, chat_complete_event(ids));
  return {};
}

}  // namespace vexo::server::chat_dispatch
