/*
 * Runs the link to the gateway: it dials, authenticates, joins the standard streams, and then
 * moves messages both ways until the link ends or is replaced. Each live link is a Connection with
 * a reader, a writer, a registry thread and a keep-alive timer. Senders only queue frames for the
 * writer; the reader hands deliveries to the message handler and join answers to the registry
 * thread, whose table send uses for routing. The link, the registry and the remaining state have
 * separate mutexes, and none of them is held while the threads of a connection are joined. The
 * directory questions bypass the link and go through the REST client.
 */
#include "comm/corvanet/corvanet_plugin.hpp"

#include <thread>

#include "comm/corvanet/api_server.hpp"
#include "comm/corvanet/frame.hpp"
#include "comm/corvanet/frame_payload.hpp"
#include "comm/corvanet/payloads.hpp"
#include "common/channel.hpp"
#include "common/log.hpp"
#include "common/periodic_timer.hpp"
#include "net/url.hpp"
#include "net/ws_client.hpp"

namespace vexo::comm::corvanet {

namespace {

constexpr std::string_view kCorvanetTarget = "vexo_comm::corvanet";
// Frames and pings share this queue.
constexpr std::size_t kOutboundCapacity = 256;
constexpr std::size_t kJoinCapacity = 64;
// A frame's payload is at most 32768 bytes, but the gateway may send more after it (ignored by the frame
// reader); a message above this is read and thrown away without ending the link.
constexpr std::size_t kMaxMessageBytes = 16 * 1024 * 1024;

CommError other(std::string text) { return CommError::other(std::move(text)); }

// The bot id as logs show it: its first 8 characters.
std::string short_bot(std::string_view bot_id) { return std::string(bot_id.substr(0, 8)); }

// Expects the IPv6 address without brackets, unlike the check on REST URLs.
bool is_loopback_host(std::string_view host) {
  return host == "localhost" || host == "::1" || host.starts_with("127.");
}

// Plain ws:// carries the token in the clear, so it is only dialled on this machine.
std::optional<std::string> plain_ws_refusal(std::string_view gateway) {
  const auto parts = net::parse_url(gateway);
  // A URL that can't be parsed is not refused here; it goes on to ws_connect, which reports its
  // own error.
  if (!parts || parts->scheme != "ws" || is_loopback_host(parts->host)) return std::nullopt;
  return "ws dial: plain ws:// is only allowed to loopback";
}

}  // namespace

// One outgoing item of the writer: a frame, or a keep-alive ping.
struct Outgoing {
  // Left empty for a ping; the writer looks at the flag first.
  std::string frame;
  bool ping = false;
};

// One live gateway connection: the socket, its two queues and its threads, stopped together.
struct CorvanetPlugin::Connection {
  // Shared by the reader, the writer and the timer, and broken by halt to release a thread that
  // waits in it.
  std::shared_ptr<net::WebSocket> socket;
  common::Channel<Outgoing> outbound{kOutboundCapacity};
  common::Channel<JoinedConversation> joins{kJoinCapacity};
  std::stop_source stop;
  // Set by the reader and cleared by the timer, hence atomic.
  std::atomic<bool> heard{false};  // anything received since the last keep-alive tick
  int silent_periods = 0;          // keep-alive thread only
  std::jthread reader;
  std::jthread writer;
  std::jthread registry;
  std::unique_ptr<common::PeriodicTimer> keep_alive;

  // Stops every thread of the connection and breaks the socket; safe from any thread, any number of times.
  void halt(std::string_view reason) {
    // The stop has to be requested before the queues and the socket are shut: the loops woken by
    // that check it to tell a deliberate end from a lost link, and would otherwise call
    // connection_ended.
    stop.request_stop();
    outbound.close();
    joins.close();
    if (socket) socket->abort(reason);
  }

  // Halts and waits for the threads; a thread of this connection that gets here (a handler that
  // disconnects) is left to finish on its own.
  void retire() {
    halt("connection replaced");
    // The timer exists only once hand_over has finished starting the connection, so it may still
    // be null here.
    if (keep_alive) keep_alive->stop();
    for (std::jthread* thread : {&reader, &writer, &registry}) {
      if (!thread->joinable()) continue;
      if (thread->get_id() == std::this_thread::get_id()) {
        thread->detach();
      } else {
        thread->join();
      }
    }
  }
};

// The duplicate filter belongs to the plugin, not to a connection, so the same filter serves the
// deliveries that follow a reconnect.
CorvanetPlugin::CorvanetPlugin(PluginTimings timings, common::Clock& clock)
    : timings_(timings), clock_(clock), dedup_(clock) {}

CorvanetPlugin::~CorvanetPlugin() {
  std::shared_ptr<Connection> last;
  {
    const std::unique_lock lock(link_mutex_);
    // The connection is taken out under the lock but retired after it is released: its threads may
    // be waiting for this mutex in connection_ended, and joining them while holding it would
    // deadlock.
    last = std::move(current_);
  }
  if (last) last->retire();
}

// Checks the settings, dials, sends CONNECT and waits for the verdict, all on the caller's thread.
// hand_over is reached only after AUTH_OK, so a failure before that leaves an earlier connection
// running. Once it has been reached, the earlier connection is gone.
CommResult<void> CorvanetPlugin::connect(CommConfig config) {
  const auto gateway = config.find("gateway");
  if (gateway == config.end()) return std::unexpected(other("gateway config required"));
  const auto bot = config.find("bot_id");
  if (bot == config.end()) return std::unexpected(other("bot_id config required"));
  const auto token = config.find("token");
  if (token == config.end()) return std::unexpected(other("token config required"));
  const std::string& gateway_url = gateway->second;
  const std::string& bot_id = bot->second;
  const auto api_setting = config.find("api_server");
  const std::string api_server = derive_api_server(
      api_setting == config.end() ? std::nullopt : std::optional<std::string>(api_setting->second), gateway_url);

  // Held through dial and handshake, so two connects can't interleave. send and disconnect don't
  // take it and are not held up by a slow dial.
  const std::lock_guard one_at_a_time(connect_mutex_);
  {
    const std::lock_guard lock(state_mutex_);
    bot_id_ = bot_id;
  }
  if (const auto dir = config.find("data_dir"); dir != config.end()) {
    // A log that can't be opened doesn't fail the connect; the previous log, if there was one,
    // stays in use.
    if (auto opened = DevLog::open(std::filesystem::path(dir->second) / "logs" / "corvanet.log")) {
      opened->event("CONNECT " + gateway_url + " bot=" + short_bot(bot_id));
      const std::lock_guard lock(state_mutex_);
      dev_log_ = std::move(opened);
    }
  }
  // Kept local until the handshake succeeds, so the directory questions go on using the earlier
  // client if it fails.
  auto api = std::make_shared<const api::ApiClient>(api_server, bot_id, token->second);

  // Checked before dialling, since the first frame sent after the dial carries the token.
  if (auto refused = plain_ws_refusal(gateway_url)) return std::unexpected(other(*refused));
  net::WsConnectOptions options;
  options.timeout = timings_.dial_timeout;
  // Pongs have to come out of receive, because that is where the reader notes that the gateway is
  // alive; an otherwise idle link would look dead without them.
  options.websocket.deliver_pongs = true;
  options.websocket.max_message_bytes = kMaxMessageBytes;
  // An oversized message then arrives as a marked, dropped one that the reader skips, instead of
  // ending the link.
  options.websocket.drop_oversized = true;
  auto dialled = net::ws_connect(gateway_url, options);
  if (!dialled) return std::unexpected(other("ws dial: " + dialled.error().message));
  std::shared_ptr<net::WebSocket> socket = std::move(*dialled);
  // A handshake that fails drops the socket at once rather than waiting on a close handshake.
  struct DropUnlessKept {
    // A reference to the local pointer: once the socket has been moved into the Connection this is
    // null and the destructor does nothing, while an earlier return finds it set and aborts.
    std::shared_ptr<net::WebSocket>& socket;
    ~DropUnlessKept() {
      if (socket) socket->abort("connect failed");
    }
  } drop_unless_kept{socket};

  auto hello = encode_frame(FrameType::Connect, to_payload(ConnectPayload{bot_id, token->second}));
  if (!hello) return std::unexpected(other(hello.error().message()));
  if (auto sent = socket->send_binary(*hello); !sent) {
    return std::unexpected(other("send connect: " + sent.error().message));
  }
  // Exactly one answer is awaited, with no stop token, so a silent gateway holds the caller for at
  // most auth_timeout.
  auto reply = socket->receive({}, timings_.auth_timeout);
  if (!reply) {
    switch (reply.error().kind) {
      case net::WsError::Kind::Timeout:
        return std::unexpected(other("auth timeout"));
      case net::WsError::Kind::Closed:
        return std::unexpected(other("connection closed during auth"));
      default:
        return std::unexpected(other("read auth: " + reply.error().message));
    }
  }
  if (!reply->binary) return std::unexpected(other("unexpected ws message: Text(" + reply->data + ")"));
  const auto frame = decode_frame(reply->data);
  if (!frame) return std::unexpected(other("decode auth: " + frame.error().message()));
  if (frame->header.type == static_cast<std::uint8_t>(FrameType::AuthFail)) {
    const auto result = read_auth_result(frame->payload);
    // An unreadable payload still counts as a refusal, just with an empty reason.
    return std::unexpected(other("auth failed: " + (result ? result->reason : std::string())));
  }
  if (frame->header.type != static_cast<std::uint8_t>(FrameType::AuthOk)) {
    return std::unexpected(other("unexpected frame type " + std::to_string(frame->header.type)));
  }
  // The plan is optional: an AUTH_OK without a readable one is accepted and the plan known so far
  // is kept.
  if (const auto result = read_auth_result(frame->payload); result && !result->plan.empty()) {
    const std::lock_guard lock(state_mutex_);
    plan_ = result->plan;
  }
  const std::shared_ptr<DevLog> log = dev_log();
  if (log) log->write_line("── AUTH_OK");
  VLOG_INFO(kCorvanetTarget, "connected to corvanet gateway",
            {{"gateway", gateway_url}, {"bot_id", short_bot(bot_id)}});

  // Shared ownership lets send keep the connection for its own call even when another thread
  // replaces it meanwhile.
  auto connection = std::make_shared<Connection>();
  connection->socket = std::move(socket);
  // Must come before the joins: it empties the registry, which would wipe their pending entries,
  // and starts the writer that drains the queue they go into.
  hand_over(connection, std::move(api));

  for (const std::string_view stream : kStreams) {
    if (log) log->write_line("→ JOIN stream=" + std::string(stream));
    {
      const std::unique_lock lock(registry_mutex_);
      // Recorded before the frame is queued, so the answer can't arrive ahead of its entry.
      registry_.pending_joins.push_back(bot_id + ":" + std::string(stream));
    }
    auto join = encode_frame(FrameType::Join, to_payload(JoinRequest{.conversation_id = "",
                                                                     .bot_id = bot_id,
                                                                     .stream = std::string(stream),
                                                                     .channel_id = "",
                                                                     .last_acked_seq = 0}));
    if (!join) return std::unexpected(other(join.error().message()));
    (void)connection->outbound.send({std::move(*join), false}, connection->stop.get_token());
  }
  return {};
}

// Swaps the connection in three steps: take the old one out, wait for its threads, publish the new
// one. Between the first and the last step send answers "not connected".
void CorvanetPlugin::hand_over(std::shared_ptr<Connection> connection, std::shared_ptr<const api::ApiClient> api) {
  std::shared_ptr<Connection> previous;
  MessageHandler handler;
  {
    const std::unique_lock lock(link_mutex_);
    previous = std::move(current_);
    connected_ = false;
  }
  // Never two connections at once: two read loops would run every message twice.
  if (previous) previous->retire();
  {
    const std::unique_lock lock(registry_mutex_);
    // Conversations belong to one connection. Clearing waits until the old registry thread is
    // joined, as it could otherwise still add entries; topics beyond the standard streams must be
    // subscribed again.
    registry_ = {};
  }
  {
    const std::unique_lock lock(link_mutex_);
    current_ = connection;
    api_ = std::move(api);
    // The reader keeps this copy for the life of the connection, so a handler has to be set before
    // connect; one set later takes effect with the next connection.
    handler = handler_;
    // Set before the threads start: a reader that fails at once clears the flag, and setting it
    // afterwards would hide that.
    connected_ = true;
  }
  Connection& live = *connection;
  live.reader = std::jthread([this, &live, handler, log = dev_log()] { read_loop(live, handler, log); });
  live.writer = std::jthread([this, &live] { write_loop(live); });
  live.registry = std::jthread([this, &live] { registry_loop(live); });
  // Given the connection's stop token as well, so halt reaches the timer too.
  live.keep_alive = std::make_unique<common::PeriodicTimer>(
      clock_, timings_.ping_period, timings_.ping_period, [this, &live] { keep_alive_tick(live); },
      live.stop.get_token());
}

// Called by the reader or the writer when the link breaks by itself. It doesn't join, as the
// caller is one of the threads; the connection stays in current_ until the next connect,
// disconnect or the destructor retires it.
void CorvanetPlugin::connection_ended(Connection& connection) {
  connection.halt("connection ended");
  const std::shared_lock lock(link_mutex_);
  // A connection that has already been replaced must not mark its successor as disconnected.
  if (current_.get() == &connection) connected_ = false;
}

// Succeeds even when nothing is connected. The REST client is left in place, so the directory
// questions still work afterwards.
CommResult<void> CorvanetPlugin::disconnect() {
  if (const auto log = dev_log()) log->event("DISCONNECT");
  std::shared_ptr<Connection> previous;
  {
    const std::unique_lock lock(link_mutex_);
    previous = std::move(current_);
    connected_ = false;
  }
  if (previous) previous->retire();
  VLOG_INFO(kCorvanetTarget, "corvanet disconnected");
  return {};
}

// Success means the frame was queued, not that it was written. A later write error ends the
// connection and is logged, but doesn't reach the sender.
CommResult<void> CorvanetPlugin::enqueue(const std::shared_ptr<Connection>& connection, std::string frame) {
  if (!connection) return std::unexpected(CommError::not_connected());
  if (!connection->outbound.send({std::move(frame), false}, connection->stop.get_token())) {
    return std::unexpected(other("send channel closed"));
  }
  return {};
}

// Settles the conversation and the stream, then queues one frame. A given conversation id wins
// over the recipient, and a recipient is tried as an agent slug before it is tried as a peer.
CommResult<void> CorvanetPlugin::send(CommMessage message) {
  std::shared_ptr<Connection> connection;
  {
    const std::shared_lock lock(link_mutex_);
    // The flag and the pointer are read under one lock, so they describe the same connection.
    if (!connected_) return std::unexpected(CommError::not_connected());
    connection = current_;
  }
  std::string conversation = message.conversation_id;
  bool agent_space = false;
  {
    const std::shared_lock lock(registry_mutex_);
    // Worked out even when the conversation is given, because the default stream below depends on
    // it.
    agent_space = !message.to.empty() && registry_.agent_space_slugs.contains(message.to);
    if (conversation.empty() && !message.to.empty()) {
      if (agent_space) {
        conversation = registry_.agent_space_slugs.at(message.to);
      } else if (const auto peer = registry_.dm_peers.find(message.to); peer != registry_.dm_peers.end()) {
        conversation = peer->second;
      } else {
        return std::unexpected(other("no conversation for " + message.to));
      }
    }
  }
  if (conversation.empty()) return std::unexpected(other("no conversation_id or recipient"));
  // An explicit topic wins. Without one, a message to a known agent slug goes out on "agent_space"
  // and everything else on "dm".
  const std::string stream = !message.topic.empty() ? message.topic : agent_space ? "agent_space" : "dm";
  if (const auto log = dev_log()) devlog::format_outbound(*log, stream, conversation, message.content);
  auto frame = encode_frame(FrameType::Send, to_payload(SendPayload{conversation, stream, message.content}));
  if (!frame) return std::unexpected(other(frame.error().message()));
  return enqueue(connection, std::move(*frame));
}

CommResult<void> CorvanetPlugin::subscribe(std::string_view topic) {
  std::string bot_id;
  {
    const std::lock_guard lock(state_mutex_);
    bot_id = bot_id_;
  }
  {
    const std::unique_lock lock(registry_mutex_);
    registry_.pending_joins.push_back(bot_id + ":" + std::string(topic));
  }
  auto frame = encode_frame(FrameType::Join, to_payload(JoinRequest{.conversation_id = "",
                                                                    .bot_id = bot_id,
                                                                    .stream = std::string(topic),
                                                                    .channel_id = "",
                                                                    .last_acked_seq = 0}));
  if (!frame) return std::unexpected(other(frame.error().message()));
  std::shared_ptr<Connection> connection;
  {
    const std::shared_lock lock(link_mutex_);
    // connected_ is not looked at here: after a lost link the pointer is still set and enqueue
    // reports the closed queue, while with no connection at all it reports "not connected".
    connection = current_;
  }
  return enqueue(connection, std::move(*frame));
}

void CorvanetPlugin::set_message_handler(MessageHandler handler) {
  const std::unique_lock lock(link_mutex_);
  handler_ = std::move(handler);
}

// Null until the first successful connect.
std::shared_ptr<const api::ApiClient> CorvanetPlugin::api() const {
  const std::shared_lock lock(link_mutex_);
  return api_;
}

std::shared_ptr<DevLog> CorvanetPlugin::dev_log() const {
  const std::lock_guard lock(state_mutex_);
  return dev_log_;
}

std::string CorvanetPlugin::plan() const {
  const std::lock_guard lock(state_mutex_);
  return plan_;
}

// Returns a copy, so the caller can read it without holding the lock; later joins don't show up in
// it.
ConversationRegistry CorvanetPlugin::registry() const {
  const std::shared_lock lock(registry_mutex_);
  return registry_;
}

// Takes one message at a time until the socket fails, closes or is stopped. A message it can't use
// is skipped, so one bad frame doesn't cost the link.
void CorvanetPlugin::read_loop(Connection& connection, MessageHandler handler, std::shared_ptr<DevLog> log) {
  const std::stop_token stop = connection.stop.get_token();
  while (true) {
    auto message = connection.socket->receive(stop);
    if (!message) {
      // Only an unexpected failure is worth a warning; a close by the gateway or a deliberate stop
      // ends the loop quietly.
      if (message.error().kind == net::WsError::Kind::Failed && !stop.stop_requested()) {
        VLOG_WARN(kCorvanetTarget, "corvanet read error", {{"error", message.error().message}});
      }
      break;
    }
    // Set before any filtering, so pongs, text and dropped messages count as signs of life too.
    connection.heard = true;
    if (message->dropped) {
      VLOG_WARN(kCorvanetTarget, "gateway message over 16 MiB dropped");
      continue;
    }
    if (!message->binary) continue;  // text and pongs carry no frame
    const auto frame = decode_frame(message->data);
    if (!frame) {
      VLOG_DEBUG(kCorvanetTarget, "bad frame", {{"error", frame.error().message()}});
      continue;
    }
    // Unpacked before the type is looked at, so the branches below work on plain payload bytes.
    const auto payload = payload_bytes(*frame);
    if (!payload) {
      VLOG_DEBUG(kCorvanetTarget, "decompress failed", {{"error", payload.error()}});
      continue;
    }
    const std::uint8_t type = frame->header.type;
    if (type == static_cast<std::uint8_t>(FrameType::JoinOk)) {
      // Join answers are passed to the registry thread, so the reader itself never waits for the
      // registry lock.
      const auto joined = read_join_result(*payload);
      if (!joined) continue;
      if (log) log->write_line(join_ok_line(*joined));
      (void)connection.joins.send(joined_from(*joined));
    } else if (type == static_cast<std::uint8_t>(FrameType::Delivery)) {
      // Checked by the id in the header, before the payload is parsed or the handler called.
      if (dedup_.is_duplicate(frame->header.message_id)) {
        VLOG_DEBUG(kCorvanetTarget, "duplicate message, skipping");
        continue;
      }
      const auto delivery = read_delivery(*payload);
      if (!delivery) continue;
      CommMessage inbound{.id = format_id(frame->header.message_id),
                          .from = delivery->sender_id,
                          .to = "",
                          .topic = delivery->stream,
                          .conversation_id = format_id(frame->header.conversation_id),
                          .content = content_text(*delivery),
                          .kind = CommMessageType::Message,
                          .metadata = {}};
      // Metadata holds only values that were filled in, so a missing key means the gateway gave
      // none.
      if (!delivery->agent_id.empty()) inbound.metadata["agent_id"] = delivery->agent_id;
      if (!delivery->agent_slug.empty()) inbound.metadata["agent_slug"] = delivery->agent_slug;
      if (!delivery->source_channel_id.empty()) inbound.metadata["source_channel_id"] = delivery->source_channel_id;
      if (log) {
        devlog::format_inbound(*log, inbound.topic, inbound.from, delivery->agent_slug, inbound.conversation_id,
                               inbound.content);
      }
      // Comes after logging, since the message is moved away. The handler runs on this thread:
      // while it blocks nothing is received, and enough silent ping periods make the timer break
      // the link.
      if (handler) (*handler)(std::move(inbound));
    } else if (type == static_cast<std::uint8_t>(FrameType::Replay)) {
      VLOG_DEBUG(kCorvanetTarget, "replay frame received");
    } else {
      VLOG_DEBUG(kCorvanetTarget, "unhandled frame type", {{"frame_type", static_cast<unsigned>(type)}});
    }
  }
  VLOG_DEBUG(kCorvanetTarget, "corvanet read loop exited");
  if (!stop.stop_requested()) connection_ended(connection);
}

// After the handshake, frames and pings are written to the socket by this thread alone, in queue
// order.
void CorvanetPlugin::write_loop(Connection& connection) {
  const std::stop_token stop = connection.stop.get_token();
  while (true) {
    auto item = connection.outbound.receive(stop);
    // Nothing comes back once the queue is closed or the stop requested, which is how halt ends
    // this loop.
    if (!item) break;
    if (item->ping) {
      if (auto pinged = connection.socket->ping(); !pinged) {
        VLOG_DEBUG(kCorvanetTarget, "corvanet ping error", {{"error", pinged.error().message}});
        break;
      }
      continue;
    }
    if (auto written = connection.socket->send_binary(item->frame); !written) {
      VLOG_WARN(kCorvanetTarget, "corvanet write error", {{"error", written.error().message}});
      break;
    }
  }
  VLOG_DEBUG(kCorvanetTarget, "corvanet write loop exited");
  // An unplanned end takes the whole connection down, so the reader doesn't go on without a
  // writer.
  if (!stop.stop_requested()) connection_ended(connection);
}

void CorvanetPlugin::registry_loop(Connection& connection) {
  const std::stop_token stop = connection.stop.get_token();
  while (auto joined = connection.joins.receive(stop)) {
    // Taken for each entry and not during the wait, so send can read the registry while no joins
    // arrive.
    const std::unique_lock lock(registry_mutex_);
    registry_.apply(*joined);
  }
}

void CorvanetPlugin::keep_alive_tick(Connection& connection) {
  // Reads and clears the flag in one step, so a message that arrives meanwhile counts for this
  // period or the next and is not lost. With dead_after_periods at 3, two silent ticks each queue
  // a ping and the third breaks the socket; anything heard in between starts the count at 0 again.
  connection.silent_periods = connection.heard.exchange(false) ? 0 : connection.silent_periods + 1;
  if (connection.silent_periods >= timings_.dead_after_periods) {
    // The reader sees the broken socket and ends the connection as a read error.
    connection.socket->abort("no answer from the gateway for " + std::to_string(connection.silent_periods) +
                             " ping periods");
    return;
  }
  (void)connection.outbound.try_send({std::string(), true});  // a full queue is traffic enough
}

CommResult<std::vector<api::LoopChannelInfo>> CorvanetPlugin::list_channels() {
  // The client is copied out under the lock and used without it, so a slow REST call doesn't block
  // send or a reconnect.
  const auto client = api();
  if (!client) return std::unexpected(CommError::not_connected());
  auto channels = client->list_channels();
  if (!channels) return std::unexpected(std::move(channels.error()));
  std::vector<api::LoopChannelInfo> out;
  for (const auto& channel : *channels) out.push_back(api::to_info(channel));
  return out;
}

CommResult<std::vector<api::LoopInfo>> CorvanetPlugin::list_loops() {
  const auto client = api();
  if (!client) return std::unexpected(CommError::not_connected());
  auto loops = client->list_loops();
  // The REST client's error is passed on unchanged, so the caller sees its text.
  if (!loops) return std::unexpected(std::move(loops.error()));
  std::vector<api::LoopInfo> out;
  for (const auto& loop : *loops) out.push_back(api::to_info(loop));
  return out;
}

CommResult<api::LoopInfo> CorvanetPlugin::get_loop(std::string_view loop_id) {
  const auto client = api();
  if (!client) return std::unexpected(CommError::not_connected());
  auto loop = client->get_loop(loop_id);
  if (!loop) return std::unexpected(std::move(loop.error()));
  return api::to_info(*loop);
}

CommResult<std::vector<api::ChannelMessage>> CorvanetPlugin::channel_messages(std::string_view channel_id,
                                                                              std::int64_t limit) {
  const auto client = api();
  if (!client) return std::unexpected(CommError::not_connected());
  // Returned directly, since the client already delivers the record type of the interface; the
  // limit is passed on as given.
  return client->channel_messages(channel_id, limit);
}

CommResult<std::vector<api::ChannelMemberInfo>> CorvanetPlugin::channel_members(std::string_view channel_id) {
  const auto client = api();
  if (!client) return std::unexpected(CommError::not_connected());
  auto members = client->channel_members(channel_id);
  if (!members) return std::unexpected(std::move(members.error()));
  std::vector<api::ChannelMemberInfo> out;
  // The REST records are converted one by one, in the order the API gave them, to the type the
  // plugin interface uses.
  for (const auto& member : *members) out.push_back(api::to_info(member));
  return out;
}

}  // namespace vexo::comm::corvanet
