// The cloud gateway plugin against a fake gateway on 127.0.0.1: the handshake and its failures, the read
// loop's frame handling, de-duplication across reconnects, send routing and the keep-alive on a test clock.
#include "comm/corvanet/corvanet_plugin.hpp"

#include <gtest/gtest.h>
#include <zstd.h>

#include <future>
#include <nlohmann/json.hpp>
#include <thread>

#include "comm/corvanet/api_server.hpp"
#include "comm/corvanet/frame.hpp"
#include "comm/corvanet/frame_payload.hpp"
#include "comm/corvanet/payloads.hpp"
#include "common/log.hpp"
#include "common/wait.hpp"
#include "support/fake_gateway.hpp"
#include "support/temp_dir.hpp"
#include "support/test_certificates.hpp"

namespace vexo::comm::corvanet {
namespace {

using test::FakeGateway;
// The log shows just the first eight characters of this id, 0f8fad5b, which the connect test looks
// for.
constexpr std::string_view kBot = "0f8fad5b-d9cb-469f-a165-70867728950e";

// Holds the three settings connect insists on. Tests overwrite the gateway or add data_dir where
// they need something else.
CommConfig settings(const FakeGateway& gateway) {
  return {{"gateway", gateway.url()}, {"bot_id", std::string(kBot)}, {"token", "secret-token"}};
}

// Polls until the condition holds (20 s at most): the plugin's threads work on their own schedule.
bool eventually(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // The condition is tested before the deadline, so one that already holds returns at once, and it
  // is tried at least once. The steady clock keeps changes of the wall clock from altering the
  // limit.
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Collects what the handler receives.
struct Inbox {
  std::mutex mutex;
  std::vector<CommMessage> messages;
  MessageHandler handler() {
    return std::make_shared<const std::function<void(CommMessage)>>([this](CommMessage message) {
      const std::lock_guard lock(mutex);
      messages.push_back(std::move(message));
    });
  }
  // Returns a copy and removes nothing, in spite of the name. The caller can then read it without
  // the lock while more messages arrive, and repeated calls see the running total.
  std::vector<CommMessage> taken() {
    const std::lock_guard lock(mutex);
    return messages;
  }
  // Matches the end of the id, because the fake's small numbers become the last digits of a long
  // id: 9 is found as "0009". A short suffix such as "1" would also match an id ending in 11.
  bool has(std::string_view id) {
    const std::lock_guard lock(mutex);
    return std::ranges::any_of(messages, [&](const CommMessage& m) { return m.id.ends_with(id); });
  }
};

// The content is inserted as raw JSON, so a string must bring its own quotes, while "1" becomes a
// number. The extra part must start with a comma to keep the object valid.
std::string delivery(std::string_view content, std::string_view extra = "") {
  return R"({"senderId":"peer-1","stream":"dm","content":)" + std::string(content) + std::string(extra) + "}";
}

std::string zstd(std::string_view text) {
  // The buffer starts at the worst-case size, so compression cannot run out of room; the resize
  // below then cuts it to the number of bytes actually written.
  std::string out(ZSTD_compressBound(text.size()), '\0');
  out.resize(ZSTD_compress(out.data(), out.size(), text.data(), text.size(), 1));
  return out;
}

// Follows a successful connect from the frames on the wire to the registry and the log file, then
// checks that disconnect stops sending.
TEST(CorvanetPluginTest, ConnectSendsConnectThenJoinsTheFiveStreams) {
  FakeGateway gateway;
  gateway.answer(FakeGateway::Auth::Ok, R"({"ok":true,"plan":"pro","token":"fresh"})");
  test::TempDir data;
  CorvanetPlugin plugin;
  auto config = settings(gateway);
  // Gives the plugin a place for its log, which the test later reads as logs/corvanet.log below
  // this directory.
  config["data_dir"] = data.path().string();

  ASSERT_TRUE(plugin.connect(config).has_value());

  EXPECT_TRUE(plugin.is_connected());
  EXPECT_EQ(plugin.plan(), "pro");
  // Six frames are one connect frame of type 1 and five joins of type 4. The first argument
  // selects the first connection the gateway accepted.
  ASSERT_TRUE(gateway.wait_for_frames(1, 6));
  const auto frames = gateway.frames(1);
  std::vector<std::string> payloads;
  for (const auto& bytes : frames) {
    const auto frame = decode_frame(bytes);
    ASSERT_TRUE(frame.has_value());
    // The handshake and join frames carry all-zero ids and sequence 0; what they mean is in the
    // type and the payload.
    EXPECT_EQ(frame->header.message_id, FrameId{});
    EXPECT_EQ(frame->header.conversation_id, FrameId{});
    EXPECT_EQ(frame->header.sequence, 0u);
    // Type and payload are joined into one string, so a single vector comparison covers the number
    // of frames, their order and their exact bytes.
    payloads.push_back(std::to_string(frame->header.type) + " " + std::string(frame->payload));
  }
  const std::string bot(kBot);
  const std::vector<std::string> expected = {
      "1 {\"botId\":\"" + bot + "\",\"token\":\"secret-token\"}",
      "4 {\"botId\":\"" + bot + "\",\"stream\":\"dm\",\"lastAckedSeq\":0}",
      "4 {\"botId\":\"" + bot + "\",\"stream\":\"installs\",\"lastAckedSeq\":0}",
      "4 {\"botId\":\"" + bot + "\",\"stream\":\"chat\",\"lastAckedSeq\":0}",
      "4 {\"botId\":\"" + bot + "\",\"stream\":\"account\",\"lastAckedSeq\":0}",
      "4 {\"botId\":\"" + bot + "\",\"stream\":\"voice\",\"lastAckedSeq\":0}",
  };
  EXPECT_EQ(payloads, expected);
  // The gateway has not answered the joins, so all five are still pending, in the order they were
  // sent, each as bot id, colon and stream.
  EXPECT_EQ(plugin.registry().pending_joins, (std::vector<std::string>{bot + ":dm", bot + ":installs", bot + ":chat",
                                                                       bot + ":account", bot + ":voice"}));

  const std::string log = data.read("logs/corvanet.log");
  // The full gateway address is logged, but the bot id is shortened. The next check makes sure
  // that the token sent in the connect frame does not reach the log.
  EXPECT_NE(log.find("── CONNECT " + gateway.url() + " bot=0f8fad5b\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("secret-token"), std::string::npos);
  EXPECT_NE(log.find("── AUTH_OK"), std::string::npos);
  EXPECT_NE(log.find("→ JOIN stream=voice"), std::string::npos);
  // Masking with all keeps just the permission bits. The file must be readable and writable by its
  // owner and by nobody else.
  EXPECT_EQ(std::filesystem::status(data.path() / "logs" / "corvanet.log").permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

  ASSERT_TRUE(plugin.disconnect().has_value());
  EXPECT_FALSE(plugin.is_connected());
  // The message names a conversation and would be routable, so the error can only come from the
  // closed connection. The error is read directly, which requires the send to fail.
  EXPECT_EQ(plugin
                .send(CommMessage{.id = "",
                                  .from = "",
                                  .to = "",
                                  .topic = "dm",
                                  .conversation_id = "c",
                                  .content = "x",
                                  .kind = CommMessageType::Message,
                                  .metadata = {}})
                .error()
                .message(),
            "not connected");
}

// Each row makes connect fail at a different point, from the dial to the authentication reply, and
// checks the text and that the plugin stays disconnected.
TEST(CorvanetPluginTest, FailedConnectsNameTheirCause) {
  struct Case {
    const char* name;
    // Selects what kind of reply the fake gives to the connect frame; the payload is its content.
    FakeGateway::Auth auth;
    std::string payload;
    std::optional<std::string> gateway;  // instead of the fake's URL
    std::string expected;                // the whole text, or its start when it ends in "*"
  };
  // A refusal whose payload is not JSON still counts as a refusal, with an empty reason after the
  // colon. A delivery, type 7, is not accepted in place of the authentication answer. In the last
  // two rows the address is replaced, so the fake is never reached and its answer does not matter.
  const Case cases[] = {
      {"auth fail", FakeGateway::Auth::Fail, R"({"ok":false,"reason":"bad token"})", {}, "auth failed: bad token"},
      {"auth fail, no json", FakeGateway::Auth::Fail, "not json", {}, "auth failed: "},
      {"text reply", FakeGateway::Auth::Text, "hello", {}, "unexpected ws message: Text(hello)"},
      {"silence", FakeGateway::Auth::Silence, "", {}, "auth timeout"},
      {"delivery first", FakeGateway::Auth::Delivery, delivery("1"), {}, "unexpected frame type 7"},
      {"unreachable", FakeGateway::Auth::Ok, "", "ws://127.0.0.1:1/ws", "ws dial: *"},
      {"plain ws to another host", FakeGateway::Auth::Ok, "", "ws://comms.example.invalid/ws",
       "ws dial: plain ws:// is only allowed to loopback"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeGateway gateway;
    gateway.answer(c.auth, c.payload);
    // The authentication timeout is shortened to 1.5 seconds, so the row in which the gateway
    // stays silent ends soon.
    CorvanetPlugin plugin(PluginTimings{.ping_period = std::chrono::seconds(15),
                                        .dead_after_periods = 3,
                                        .auth_timeout = std::chrono::milliseconds(1500),
                                        .dial_timeout = std::chrono::seconds(5)});
    auto config = settings(gateway);
    if (c.gateway) config["gateway"] = *c.gateway;
    const auto connected = plugin.connect(config);
    ASSERT_FALSE(connected.has_value());
    if (c.expected.ends_with("*")) {
      // The star is cut off and the rest compared as a prefix: "ws dial: *" accepts any text after
      // "ws dial: ", since the reason for an unreachable port comes from the system.
      EXPECT_TRUE(connected.error().message().starts_with(c.expected.substr(0, c.expected.size() - 1)))
          << connected.error().message();
    } else {
      EXPECT_EQ(connected.error().message(), c.expected);
    }
    EXPECT_FALSE(plugin.is_connected());
  }
}

TEST(CorvanetPluginTest, ASecureGatewayCarriesTheHandshakeJoinsAndDeliveries) {
  const auto certificates = test::make_test_certificates({"localhost", "127.0.0.1"});
  // Has to be in place before connect, because the test certificate is signed by an authority of
  // its own that would otherwise be unknown.
  const test::TrustedAuthority trust(certificates.authority_pem);
  FakeGateway gateway(certificates);
  CorvanetPlugin plugin;
  Inbox inbox;
  // Set before connect, so no delivery can arrive while there is no handler.
  plugin.set_message_handler(inbox.handler());
  auto config = settings(gateway);
  // Connects by name instead of the default address; the certificate above was made for both.
  config["gateway"] = gateway.url("localhost");

  const auto connected = plugin.connect(config);
  ASSERT_TRUE(connected.has_value()) << connected.error().message();
  ASSERT_TRUE(gateway.wait_for_frames(1, 6));
  std::vector<std::string> sent;
  for (const auto& bytes : gateway.frames(1)) {
    const auto frame = decode_frame(bytes);
    ASSERT_TRUE(frame.has_value());
    // The connect frame has no stream member, so it yields an empty string and is listed as "1"
    // alone, while a join becomes, for example, "4 dm". A payload that is not JSON would throw
    // here and fail the test.
    const auto stream = nlohmann::json::parse(frame->payload).value("stream", "");
    sent.push_back(std::to_string(frame->header.type) + (stream.empty() ? "" : " " + stream));
  }
  EXPECT_EQ(sent, (std::vector<std::string>{"1", "4 dm", "4 installs", "4 chat", "4 account", "4 voice"}));

  // Once the connection is up, the same frames travel over TLS as over a plain link; a push in the
  // other direction proves that both ways work.
  ASSERT_TRUE(gateway.push(FakeGateway::frame(7, delivery(R"({"text":"over tls"})"), 1)));
  ASSERT_TRUE(eventually([&] { return inbox.has("1"); }));
  EXPECT_EQ(inbox.taken().front().content, R"({"text":"over tls"})");
  ASSERT_TRUE(plugin.disconnect().has_value());
}

// The token is never handed to a gateway whose certificate does not check out.
TEST(CorvanetPluginTest, AnUnverifiedSecureGatewayIsRefusedBeforeTheToken) {
  // Each row breaks one condition and keeps the other: the first has a matching host but an
  // unknown authority, the second a known authority but a certificate for another host.
  struct Case {
    const char* name;
    std::vector<std::string> certificate_for;
    bool trusted;
    std::string host;
    std::string expected;
  };
  const Case cases[] = {
      {"untrusted certificate",
       {"localhost", "127.0.0.1"},
       false,
       "127.0.0.1",
       "ws dial: tls handshake: certificate rejected: unable to get local issuer certificate"},
      {"host name mismatch",
       {"comms.gateway.test"},
       true,
       "localhost",
       "ws dial: tls handshake: certificate rejected: hostname mismatch"},
  };
  // A second, unrelated authority. The untrusted row installs this one, so the certificate fails
  // because its issuer is not found.
  const auto stranger = test::make_test_certificates({"localhost"});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto certificates = test::make_test_certificates(c.certificate_for);
    const test::TrustedAuthority trust(c.trusted ? certificates.authority_pem : stranger.authority_pem);
    FakeGateway gateway(certificates);
    CorvanetPlugin plugin;
    auto config = settings(gateway);
    config["gateway"] = gateway.url(c.host);

    const auto connected = plugin.connect(config);
    ASSERT_FALSE(connected.has_value());
    EXPECT_EQ(connected.error().message(), c.expected);
    EXPECT_FALSE(plugin.is_connected());
    // The fake has counted no connection, so the refusal came during the TLS handshake, before a
    // connect frame with the token could be sent.
    EXPECT_EQ(gateway.connections(), 0);
  }
}

// Each call leaves out one of the three required settings and expects an error that names it. No
// gateway is running, so a check made after dialling would give a different text.
TEST(CorvanetPluginTest, MissingSettingsFailBeforeAnythingHappens) {
  CorvanetPlugin plugin;
  EXPECT_EQ(plugin.connect({{"bot_id", "b"}, {"token", "t"}}).error().message(), "gateway config required");
  EXPECT_EQ(plugin.connect({{"gateway", "ws://127.0.0.1:1"}, {"token", "t"}}).error().message(),
            "bot_id config required");
  EXPECT_EQ(plugin.connect({{"gateway", "ws://127.0.0.1:1"}, {"bot_id", "b"}}).error().message(),
            "token config required");
}

// Sends a mix of good, repeated, broken and unrelated frames down one connection. The plugin must
// deliver three messages, skip the others and stay connected.
TEST(CorvanetPluginTest, TheReadLoopDeliversNewMessagesAndDropsTheRest) {
  FakeGateway gateway;
  CorvanetPlugin plugin;
  Inbox inbox;
  plugin.set_message_handler(inbox.handler());
  ASSERT_TRUE(plugin.connect(settings(gateway)).has_value());

  // One byte over the limit on unpacked data, and the JSON around it adds more. A run of equal
  // letters packs very small, so the limit has to be enforced on the unpacked size.
  const std::string over_cap(kMaxDecompressed + 1, 'a');
  // Of the twelve frames, those with ids 1, 3 and 9 reach the handler. Id 2 is remembered even
  // though its payload was invalid, so the valid frame that follows with the same id is dropped as
  // a repeat.
  const std::vector<std::string> pushed = {
      FakeGateway::frame(7, delivery(R"({"b":1,"a":"x"})", R"(,"agentId":"ag","agentSlug":"")"), 1),
      FakeGateway::frame(7, delivery(R"("again")"), 1),  // a repeat of id 1
      std::string(46, '\x01'),                           // too short for a header
      FakeGateway::frame(7, R"({"senderId":"p"})", 2),   // invalid payload, still recorded as seen
      FakeGateway::frame(7, delivery(R"("late")"), 2),   // so this one is a repeat
      FakeGateway::frame(7, zstd(delivery(R"("packed")")), 3, kFlagZstd),
      FakeGateway::frame(7, zstd(delivery("\"" + over_cap + "\"")), 4, kFlagZstd),
      FakeGateway::frame(5, "{}"),
      FakeGateway::frame(12, "{}"),
      FakeGateway::frame(2, R"({"ok":true})"),
      FakeGateway::frame(4, R"({"conversationId":"conv-a","agentId":"ag","agentSlug":"helper"})"),
      FakeGateway::frame(7, delivery(R"("last")", R"(,"sourceChannelId":"ch-1")"), 9),
  };
  for (const auto& bytes : pushed) ASSERT_TRUE(gateway.push(bytes));
  // The last frame serves as a marker: frames on one connection are handled in order, so once id 9
  // is in, the fate of the earlier ones is settled.
  ASSERT_TRUE(eventually([&] { return inbox.has("0009"); }));

  const auto got = inbox.taken();
  ASSERT_EQ(got.size(), 3u);
  // The message id is the frame's 16-byte id written as hex groups, and the conversation id comes
  // from the header in the same way.
  EXPECT_EQ(got[0].id, "00000000-0000-0000-0000-000000000001");
  EXPECT_EQ(got[0].conversation_id, "00000000-0000-0000-0000-00000000000c");
  EXPECT_EQ(got[0].from, "peer-1");
  EXPECT_EQ(got[0].topic, "dm");
  // Object content is written again as compact JSON with sorted keys, so b, a becomes a, b.
  EXPECT_EQ(got[0].content, R"({"a":"x","b":1})");
  // agentId becomes agent_id, and the empty agentSlug leaves no entry instead of an empty one.
  EXPECT_EQ(got[0].metadata, (std::map<std::string, std::string>{{"agent_id", "ag"}}));
  // String content stays JSON, so its quotes are part of the text. This message also proves that
  // the compressed frame was unpacked.
  EXPECT_EQ(got[1].content, R"("packed")");
  EXPECT_EQ(got[2].content, R"("last")");
  EXPECT_EQ(got[2].metadata, (std::map<std::string, std::string>{{"source_channel_id", "ch-1"}}));
  // The type 4 frame reaches no handler but leaves the agent's slug in the registry, where sends
  // look up recipients.
  ASSERT_TRUE(eventually([&] { return plugin.registry().agent_space_slugs.contains("helper"); }));
  // Neither the short frame nor the oversized one ended the connection.
  EXPECT_TRUE(plugin.is_connected());
}

// The ids already seen must belong to the plugin and not to one connection, or a gateway that
// repeats a message after a reconnect would have it handled twice.
TEST(CorvanetPluginTest, ARedeliveryAfterAReconnectIsNotRunTwice) {
  FakeGateway gateway;
  CorvanetPlugin plugin;
  Inbox inbox;
  plugin.set_message_handler(inbox.handler());
  ASSERT_TRUE(plugin.connect(settings(gateway)).has_value());
  // Content is the bare number 1. What matters is id 3, which is pushed again on the second
  // connection.
  ASSERT_TRUE(gateway.push(FakeGateway::frame(7, delivery("1"), 3)));
  ASSERT_TRUE(eventually([&] { return inbox.has("0003"); }));

  ASSERT_TRUE(plugin.connect(settings(gateway)).has_value());  // replaces the first connection
  ASSERT_EQ(gateway.connections(), 2);
  ASSERT_TRUE(gateway.push(FakeGateway::frame(7, delivery("1"), 3)));
  // A drop cannot be waited for directly. The new id 4 follows the repeat, so its arrival shows
  // that the repeat was already dealt with.
  ASSERT_TRUE(gateway.push(FakeGateway::frame(7, delivery("2"), 4)));
  ASSERT_TRUE(eventually([&] { return inbox.has("0004"); }));
  // Two messages in total: id 3 from the first connection and id 4 from the second. A third would
  // be the repeat.
  EXPECT_EQ(inbox.taken().size(), 2u);
}

TEST(CorvanetPluginTest, SendRoutesByConversationThenRecipient) {
  FakeGateway gateway;
  CorvanetPlugin plugin;
  ASSERT_TRUE(plugin.connect(settings(gateway)).has_value());
  // Sets up a clash on purpose: "both" is an agent slug for conv-a and a peer for conv-b, while
  // peer-1 is a peer alone, for conv-d.
  ASSERT_TRUE(gateway.push(FakeGateway::frame(4, R"({"conversationId":"conv-a","agentId":"ag","agentSlug":"both"})")));
  ASSERT_TRUE(gateway.push(FakeGateway::frame(4, R"({"conversationId":"conv-d","peerId":"peer-1"})")));
  ASSERT_TRUE(gateway.push(FakeGateway::frame(4, R"({"conversationId":"conv-b","peerId":"both"})")));
  // Waits for both peers. The agent frame was pushed before them on the same connection, so it has
  // been handled by then too.
  ASSERT_TRUE(eventually([&] { return plugin.registry().dm_peers.size() == 2; }));

  struct Case {
    const char* name;
    std::string to, conversation, topic;
    std::string expected;  // the SEND payload, or the error
  };
  // A given conversation wins over the recipient, and its stream is the topic, or dm when the
  // topic is empty. Without a conversation, an agent slug is tried before a peer, so "both" goes
  // to conv-a on agent_space. With neither, or with an unknown recipient, the send fails.
  const Case cases[] = {
      {"conversation given", "", "conv-x", "", R"({"conversationId":"conv-x","stream":"dm","content":{"text":"t"}})"},
      {"topic kept", "both", "conv-x", "chat", R"({"conversationId":"conv-x","stream":"chat","content":{"text":"t"}})"},
      {"agent slug wins", "both", "", "",
       R"({"conversationId":"conv-a","stream":"agent_space","content":{"text":"t"}})"},
      {"peer", "peer-1", "", "", R"({"conversationId":"conv-d","stream":"dm","content":{"text":"t"}})"},
      {"unknown recipient", "nobody", "", "", "no conversation for nobody"},
      {"nothing", "", "", "", "no conversation_id or recipient"},
  };
  // Starts at the six handshake frames, so the first successful send must bring the count to 7.
  std::size_t queued = 6;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto sent = plugin.send(CommMessage{.id = "",
                                              .from = "",
                                              .to = c.to,
                                              .topic = c.topic,
                                              .conversation_id = c.conversation,
                                              .content = "t",
                                              .kind = CommMessageType::Message,
                                              .metadata = {}});
    // An expected text that does not start with a brace is an error message. Such a row queues no
    // frame, so it skips the counting below.
    if (!c.expected.starts_with("{")) {
      ASSERT_FALSE(sent.has_value());
      EXPECT_EQ(sent.error().message(), c.expected);
      continue;
    }
    ASSERT_TRUE(sent.has_value()) << sent.error().message();
    ASSERT_TRUE(gateway.wait_for_frames(1, ++queued));
    const auto frames = gateway.frames(1);
    // Sends happen one at a time and each is waited for, so the newest frame belongs to this row.
    const auto frame = decode_frame(frames.back());
    ASSERT_TRUE(frame.has_value());
    EXPECT_EQ(frame->header.type, 6);
    EXPECT_EQ(std::string(frame->payload), c.expected);
  }

  // The payload size with an empty text. The conversation and topic must match those in the lambda
  // below, or the sizes computed from it would be off.
  const std::size_t overhead = to_payload(SendPayload{"c", "dm", ""}).size();
  auto sized = [&](std::size_t payload) {
    // The letter a needs no escaping in JSON, so payload minus overhead letters give a payload of
    // exactly the requested size. A request smaller than the overhead would wrap around.
    return plugin.send(CommMessage{.id = "",
                                   .from = "",
                                   .to = "",
                                   .topic = "dm",
                                   .conversation_id = "c",
                                   .content = std::string(payload - overhead, 'a'),
                                   .kind = CommMessageType::Message,
                                   .metadata = {}});
  };
  // The limit is inclusive: 32768 bytes pass and one more is refused. It applies to the whole
  // payload, not to the text alone.
  EXPECT_TRUE(sized(32768).has_value());
  EXPECT_EQ(sized(32769).error().message(), "payload exceeds maximum size (32769 > 32768)");
}

TEST(CorvanetPluginTest, ThreeHundredConcurrentSendsAllArrive) {
  FakeGateway gateway;
  CorvanetPlugin plugin;
  ASSERT_TRUE(plugin.connect(settings(gateway)).has_value());
  std::vector<std::future<CommResult<void>>> sends;
  for (int i = 0; i < 300; ++i) {
    // The async policy starts a real thread per send, so the plugin's sending is entered from many
    // threads. The loop index is captured by value because it changes while they run.
    sends.push_back(std::async(std::launch::async, [&plugin, i] {
      return plugin.send(CommMessage{.id = "",
                                     .from = "",
                                     .to = "",
                                     .topic = "dm",
                                     .conversation_id = "c",
                                     .content = std::to_string(i),
                                     .kind = CommMessageType::Message,
                                     .metadata = {}});
    }));
  }
  for (auto& sent : sends) EXPECT_TRUE(sent.get().has_value());
  // Six handshake frames and 300 messages make 306. Their order is not checked, since it depends
  // on the threads.
  EXPECT_TRUE(gateway.wait_for_frames(1, 306));
}

// The keep-alive on a test clock: a ping at every period and none at 0; a link on which nothing arrives for
// three periods ends, and the next connect dials again.
TEST(CorvanetPluginTest, ASilentLinkIsDeadAfterThreePingPeriods) {
  // Two ways for a link to fall silent: the gateway stops answering pings, or it also begins a
  // message it never finishes. Both must end the connection.
  enum class Silence { IgnoredPings, CutMessage };
  for (const Silence silence : {Silence::IgnoredPings, Silence::CutMessage}) {
    SCOPED_TRACE(silence == Silence::IgnoredPings ? "ignored pings" : "message cut short");
    common::log::Capture log;
    // Declared before the plugin that uses it, so it is destroyed after it.
    common::ManualClock clock;
    FakeGateway gateway;
    CorvanetPlugin plugin(PluginTimings{}, clock);
    Inbox inbox;
    plugin.set_message_handler(inbox.handler());
    ASSERT_TRUE(plugin.connect(settings(gateway)).has_value());
    ASSERT_TRUE(gateway.wait_for_frames(1, 6));
    auto count_pings = [](const std::vector<test::GatewayReceived>& all) {
      return std::ranges::count_if(all, [](const auto& r) { return r.ping; });
    };
    EXPECT_EQ(count_pings(gateway.received()), 0);

    // A frame in every period keeps the link up (the test clock moves faster than a pong could travel).
    for (int period = 1; period <= 3; ++period) {
      // The id changes with the period, because a repeated one would be dropped and the wait for
      // the handler below would not end in time.
      ASSERT_TRUE(gateway.push(FakeGateway::frame(7, delivery("1"), static_cast<std::uint8_t>(period))));
      ASSERT_TRUE(eventually([&] { return inbox.taken().size() == static_cast<std::size_t>(period); }));
      // Time moves only once a thread is asleep on the clock. An advance made earlier could pass
      // before that thread had begun its wait.
      ASSERT_TRUE(clock.wait_for_sleepers(1, std::chrono::seconds(20)));
      clock.advance(std::chrono::seconds(15));
      // One ping per 15-second step: after period 2 exactly two must have arrived.
      ASSERT_TRUE(gateway.wait_until([&](const auto& all, int) { return count_pings(all) == period; }));
      EXPECT_TRUE(plugin.is_connected());
    }
    gateway.ignore_pings(true);
    // One last frame, behind the pong of the third ping: once it is handled nothing else is on its way, so the
    // next tick still hears it and the three after it are silent.
    ASSERT_TRUE(gateway.push(FakeGateway::frame(7, delivery("1"), 4)));
    ASSERT_TRUE(eventually([&] { return inbox.taken().size() == 4; }));
    // The header announces 100 bytes but only 10 follow, so the reader is left in the middle of a
    // message. Bytes that never complete one must not keep the link alive for good.
    if (silence == Silence::CutMessage) gateway.push_raw(FakeGateway::binary_header(100) + std::string(10, 'x'));
    // Four steps at most: the first still counts the last frame as a sign of life, and the next
    // three are the silent periods. The loop stops early once the plugin reports the end.
    for (int period = 0; period < 4 && plugin.is_connected(); ++period) {
      // If nothing sleeps on the clock any more, the ping thread may already have ended with the
      // link, so this leaves the loop instead of failing.
      if (!clock.wait_for_sleepers(1, std::chrono::seconds(20))) break;
      // Three pings were sent before this loop, so step 0 waits for the fourth and step 1 for the
      // fifth. The wait also ends when the link drops, since no further ping comes then.
      clock.advance(std::chrono::seconds(15));
      (void)eventually([&] { return count_pings(gateway.received()) >= 4 + period || !plugin.is_connected(); });
    }
    ASSERT_TRUE(eventually([&] { return !plugin.is_connected(); }));
    EXPECT_TRUE(log.contains(common::log::Level::Warn, "corvanet read error"));

    ASSERT_TRUE(plugin.connect(settings(gateway)).has_value());  // the next attempt dials again
    // The second connection gets a fresh handshake, whose first frame must again be the connect
    // frame of type 1.
    ASSERT_TRUE(gateway.wait_for_frames(2, 1));
    const auto frames = gateway.frames(2);
    EXPECT_EQ(decode_frame(frames[0])->header.type, 1);
  }
}

// On the real clock: pongs alone keep a quiet link alive.
TEST(CorvanetPluginTest, AnsweredPingsKeepAQuietLinkUp) {
  FakeGateway gateway;
  // Three periods of 2 seconds make a limit of 6 seconds without traffic. Four pings, one per
  // period, take about 8, so a link still up at that point was kept up by the pongs.
  CorvanetPlugin plugin(PluginTimings{.ping_period = std::chrono::seconds(2),
                                      .dead_after_periods = 3,
                                      .auth_timeout = std::chrono::seconds(10),
                                      .dial_timeout = std::chrono::seconds(10)});
  ASSERT_TRUE(plugin.connect(settings(gateway)).has_value());
  ASSERT_TRUE(gateway.wait_until(
      [](const auto& all, int) { return std::ranges::count_if(all, [](const auto& r) { return r.ping; }) >= 4; },
      std::chrono::seconds(60)));
  EXPECT_TRUE(plugin.is_connected());
}

TEST(CorvanetPluginTest, AConnectionClosedByTheGatewayReportsDisconnected) {
  FakeGateway gateway;
  CorvanetPlugin plugin;
  ASSERT_TRUE(plugin.connect(settings(gateway)).has_value());
  ASSERT_TRUE(gateway.wait_for_frames(1, 6));
  // The gateway ends the link by itself. The test calls no disconnect and sends nothing, so the
  // plugin has to notice through its read loop.
  ASSERT_TRUE(gateway.drop());
  ASSERT_TRUE(eventually([&] { return !plugin.is_connected(); }));
}

TEST(CorvanetPluginTest, DeriveApiServer) {
  struct Case {
    std::optional<std::string> configured;
    std::string gateway, expected;
  };
  // A loopback gateway gives a fixed local address. Otherwise wss becomes https, ws becomes http,
  // and comms. becomes api. in the host. The third row shows that /ws is removed wherever it
  // occurs: "/wsx/ws" leaves just the x. A configured value is returned as it is, even an empty
  // one, so only a missing setting leads to a derived address.
  const Case cases[] = {
      {std::nullopt, "ws://127.0.0.1:9000/ws", "http://localhost:8888"},
      {std::nullopt, "wss://comms.example.test/ws", "https://api.example.test"},
      {std::nullopt, "ws://comms.example.test/wsx/ws", "http://api.example.testx"},
      {"https://own.test", "ws://localhost/ws", "https://own.test"},
      {"", "wss://comms.example.test/ws", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(derive_api_server(c.configured, c.gateway), c.expected) << c.gateway;
}

}  // namespace
}  // namespace vexo::comm::corvanet
