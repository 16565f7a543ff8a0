// The relay in-process over real pipes and a local WebSocket server standing in for /ws/extension.
#include "shell/relay.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <future>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "common/channel.hpp"
#include "net/http_server.hpp"
#include "net/ws_client.hpp"
#include "platform/fd_io.hpp"
#include "shell/native_frame.hpp"

namespace vexo::shell {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

// A /ws/extension stand-in: records every text message, and lets the test send to the relay.
class FakeExtensionServer {
 public:
  FakeExtensionServer() {
    net::ServerOptions options;
    // Larger than the 64 MiB the relay accepts in one frame, so for a big message the relay's own
    // limit is the one met first.
    options.websocket.max_message_bytes = 70 * 1024 * 1024;
    // Upgrades every request without looking at its path or headers, so a test that cares about
    // the address has to check it through the relay's log.
    auto started = net::HttpServer::start(std::move(options), [this](const net::ServerRequest&) -> net::HandlerResult {
      net::WsUpgrade upgrade;
      upgrade.session = [this](std::shared_ptr<net::WebSocket> socket, std::stop_token stop) {
        // A promise can be fulfilled only once, so each server object serves a single relay
        // connection. It is fulfilled before the receive loop starts, which lets a test send to
        // the relay while the loop is still waiting for messages.
        socket_promise_.set_value(socket);
        while (auto message = socket->receive(stop)) received.send(message->data);
      };
      return upgrade;
    });
    EXPECT_TRUE(started);
    server_ = std::move(*started);
  }
  std::string url() const { return "ws://127.0.0.1:" + std::to_string(server_->port()) + "/ws/extension"; }
  // Blocks until the relay has connected. The future is shared because a plain one could be read
  // only once.
  std::shared_ptr<net::WebSocket> socket() { return socket_.get(); }
  // Returns messages in order of arrival. When none comes in time, the placeholder text makes the
  // comparison in the test fail with a readable value.
  std::string next(std::chrono::milliseconds wait = 20s) {
    auto message = received.receive({}, wait);
    return message ? *message : std::string("<nothing>");
  }
  void stop() { server_->stop(); }

  common::Channel<std::string> received{0};

 private:
  // Must stay above socket_, whose initialiser takes the future from it. server_ comes last and so
  // is destroyed first, while the channel and the promise used by its session callback still
  // exist.
  std::promise<std::shared_ptr<net::WebSocket>> socket_promise_;
  std::shared_future<std::shared_ptr<net::WebSocket>> socket_ = socket_promise_.get_future().share();
  std::unique_ptr<net::HttpServer> server_;
};

// Owns both ends. A closed end is set to -1, so closing early and again in the destructor never
// hits a descriptor number that has since been reused.
struct Pipe {
  Pipe() { EXPECT_EQ(::pipe(fds), 0); }
  ~Pipe() {
    close_read();
    close_write();
  }
  void close_read() {
    if (fds[0] >= 0) ::close(fds[0]);
    fds[0] = -1;
  }
  void close_write() {
    if (fds[1] >= 0) ::close(fds[1]);
    fds[1] = -1;
  }
  // Index 0 is the read end, index 1 the write end.
  int fds[2] = {-1, -1};
};

// A relay running on its own thread between two pipes and the fake server.
class RelayRun {
 public:
  explicit RelayRun(FakeExtensionServer& server) {
    RelayParts parts;
    parts.input_fd = input_.fds[0];
    parts.output_fd = output_.fds[1];
    parts.diagnostics = &diagnostics_;
    parts.url = server.url();
    parts.connect = [url = server.url()]() -> std::expected<std::unique_ptr<net::WebSocket>, std::string> {
      auto socket = net::ws_connect(url);
      if (!socket) return std::unexpected(socket.error().message);
      return std::move(*socket);
    };
    // Retries follow each other without a pause, so a test never waits for them.
    parts.sleep = [](std::chrono::milliseconds) {};
    // The async policy forces a separate thread; a deferred call would not run until exit_code(),
    // and the tests would wait for output that never comes. The lambda copies parts, but the
    // descriptors and the diagnostics pointer still refer to members of this object, so the relay
    // must end before they go.
    exit_ = std::async(std::launch::async, [parts] { return run_native_messaging_relay(parts); });
  }
  // The relay sees the end of its input, and cannot stay blocked on a full output pipe once nobody
  // holds the read end. Only then is waiting for it sure not to hang on the pipes. After
  // exit_code() the future is no longer valid and must not be waited on.
  ~RelayRun() {
    input_.close_write();
    output_.close_read();
    if (exit_.valid()) exit_.wait();
  }
  // A failed ASSERT leaves only this function; the calling test goes on.
  void send_raw(std::string_view bytes) { ASSERT_TRUE(platform::fd_io::write_all(input_.fds[1], bytes)); }
  void send(std::string_view json) { send_raw(encode_native_frame(json)); }
  // The next frame the relay wrote to its standard output.
  std::string next_output() {
    const ReadExact read = [&](std::span<char> buffer) {
      return platform::fd_io::read_exact(output_.fds[0], buffer).has_value();
    };
    // The 1 GiB limit is far above what the tests expect back, so the reading side does not refuse
    // a frame. Anything other than a complete frame becomes "<closed>".
    auto frame = read_native_frame(read, 1u << 30);
    return frame.kind == InboundFrame::Kind::Frame ? frame.body : "<closed>";
  }
  void close_input() { input_.close_write(); }
  int exit_code() { return exit_.get(); }  // waits for the end
  std::string diagnostics() const { return diagnostics_.str(); }

 private:
  Pipe input_;
  Pipe output_;
  std::ostringstream diagnostics_;  // written by the relay, read after it has ended
  std::future<int> exit_;
};

// Four bytes in the machine's own byte order, as native messaging uses: 10 becomes 0A 00 00 00 on
// a little-endian machine. It lets a test announce a length without sending a matching body.
std::string length_prefix(std::uint32_t length) {
  std::string out(4, '\0');
  std::memcpy(out.data(), &length, 4);
  return out;
}

// Counts occurrences of the text, not lines; the callers pass a part that appears once per log
// line.
std::size_t count_lines(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

TEST(RelayTest, PassesMessagesThroughAndAnswersPingAndHelloItself) {
  // Declared before the relay and therefore destroyed after it, so the server is still there while
  // the relay shuts down.
  FakeExtensionServer server;
  RelayRun relay(server);
  EXPECT_EQ(server.next(), R"({"browser":"unknown","relay":true,"type":"hello"})");

  relay.send(R"({"type":"ping","x":1})");
  EXPECT_EQ(relay.next_output(), R"({"type":"pong"})");
  // The type is compared with its case: PING is ordinary traffic. As it is the first message to
  // arrive after the greeting, the lower-case ping was not forwarded.
  relay.send(R"({"type":"PING"})");
  EXPECT_EQ(server.next(), R"({"type":"PING"})") << "the ping itself never reached the server";
  // Unlike a ping, a hello is both answered and forwarded, without the "relay" member of the
  // relay's own greeting.
  relay.send(R"({"type":"hello","browser":"chrome"})");
  EXPECT_EQ(relay.next_output(), R"({"type":"connected"})");
  EXPECT_EQ(server.next(), R"({"browser":"chrome","type":"hello"})");
  relay.send_raw(length_prefix(0));
  // Values without a text "type" pass through too. The last one arrives with its keys sorted,
  // because the relay parses and writes the JSON anew instead of copying bytes.
  for (const std::string text : {"[1,2]", "\"text\"", R"({"type":5})", R"({"b":1,"a":2})"}) relay.send(text);
  EXPECT_EQ(server.next(), "[1,2]");
  EXPECT_EQ(server.next(), "\"text\"");
  EXPECT_EQ(server.next(), R"({"type":5})");
  EXPECT_EQ(server.next(), R"({"a":2,"b":1})");

  auto socket = server.socket();
  // Text that is not JSON is dropped in this direction as well: the next frame out is already the
  // tool call.
  ASSERT_TRUE(socket->send_text("not json"));
  ASSERT_TRUE(socket->send_text(R"({"type":"execute_tool","id":2,"tool":"navigate","args":{}})"));
  EXPECT_EQ(relay.next_output(), R"({"args":{},"id":2,"tool":"navigate","type":"execute_tool"})");

  relay.close_input();
  EXPECT_EQ(relay.exit_code(), 0);
  const std::string log = relay.diagnostics();
  EXPECT_NE(log.find("[vexo-relay] starting native messaging bridge\n"), std::string::npos);
  EXPECT_NE(log.find("[vexo-relay] connected to server at " + server.url() + "\n"), std::string::npos);
  EXPECT_NE(log.find("[vexo-relay] detected browser: unknown\n"), std::string::npos);
  EXPECT_NE(log.find("[vexo-relay] malformed JSON: "), std::string::npos) << "the empty frame";
  EXPECT_NE(log.find("[vexo-relay] stdin closed\n[vexo-relay] shutting down\n"), std::string::npos) << log;
}

TEST(RelayTest, FramesUpToSixtyFourMebibytesPassOneMoreEndsTheRelay) {
  FakeExtensionServer server;
  RelayRun relay(server);
  EXPECT_EQ(server.next(), R"({"browser":"unknown","relay":true,"type":"hello"})");
  // The largest frame is read whole and handled (here: refused as JSON at its first byte, which keeps the
  // test cheap), and the relay reads on.
  std::string largest = "x" + std::string(kMaxInboundFrame - 1, ' ');
  ASSERT_EQ(largest.size(), 67'108'864u);
  relay.send(largest);
  largest.clear();
  // The pong also proves that exactly the announced bytes were consumed; any left over would have
  // been taken for the next length.
  relay.send(R"({"type":"ping"})");
  EXPECT_EQ(relay.next_output(), R"({"type":"pong"})");

  // Only the length is sent, one byte above the limit, so the relay has to refuse it before
  // reading a body.
  relay.send_raw(length_prefix(67'108'865));
  EXPECT_EQ(relay.exit_code(), 0);
  const std::string log = relay.diagnostics();
  EXPECT_EQ(count_lines(log, "[vexo-relay] malformed JSON: "), 1u) << log;
  EXPECT_NE(log.find("[vexo-relay] message too large: 67108865 bytes\n[vexo-relay] shutting down\n"), std::string::npos)
      << log;
}

TEST(RelayTest, InputEndingInsideALengthOrABodyEndsTheRelay) {
  struct Case {
    std::string bytes;
    bool stdin_closed_line;
  };
  // The input ends before a length, inside a length, and inside a body (10 bytes announced, 4
  // sent). Only the last is not reported as a closed stdin.
  const std::vector<Case> cases = {{"", true}, {"\x05\x00", true}, {length_prefix(10) + "{\"a\"", false}};
  for (const auto& c : cases) {
    FakeExtensionServer server;
    RelayRun relay(server);
    relay.send_raw(c.bytes);
    relay.close_input();
    EXPECT_EQ(relay.exit_code(), 0);
    const std::string log = relay.diagnostics();
    EXPECT_EQ(log.find("stdin closed") != std::string::npos, c.stdin_closed_line) << log;
    EXPECT_NE(log.find("[vexo-relay] shutting down\n"), std::string::npos);
  }
}

TEST(RelayTest, TheServerGoingAwayEndsTheRelay) {
  FakeExtensionServer server;
  RelayRun relay(server);
  EXPECT_EQ(server.next(), R"({"browser":"unknown","relay":true,"type":"hello"})");
  // The relay's input is still open here, so the loss of the connection alone has to end it.
  server.socket()->close();
  EXPECT_EQ(relay.exit_code(), 0);
  EXPECT_NE(relay.diagnostics().find("[vexo-relay] shutting down\n"), std::string::npos);
}

TEST(RelayTest, TenFailedAttemptsWithGrowingWaitsEndWithStatusOne) {
  std::vector<long> waits;
  std::ostringstream diagnostics;
  RelayParts parts;
  parts.diagnostics = &diagnostics;
  parts.url = "ws://127.0.0.1:9/ws/extension";
  parts.connect = []() -> std::expected<std::unique_ptr<net::WebSocket>, std::string> {
    return std::unexpected(std::string("server refused the connection: HTTP 401 Unauthorized"));
  };
  parts.sleep = [&](std::chrono::milliseconds wait) { waits.push_back(static_cast<long>(wait.count())); };
  EXPECT_EQ(run_native_messaging_relay(parts), 1);
  // The wait doubles from 500 ms and is capped at 5000, where 8000 would follow 4000. Ten attempts
  // give nine waits, as none follows the last.
  EXPECT_EQ(waits, (std::vector<long>{500, 1000, 2000, 4000, 5000, 5000, 5000, 5000, 5000}));
  const std::string log = diagnostics.str();
  EXPECT_NE(log.find("[vexo-relay] WS connect attempt 1/10 failed (server refused the connection: HTTP 401 "
                     "Unauthorized), retrying in 500ms\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("[vexo-relay] WS connect attempt 9/10 failed ("), std::string::npos);
  EXPECT_NE(log.find("[vexo-relay] giving up after 10 attempts: server refused the connection: HTTP 401 "
                     "Unauthorized\n"),
            std::string::npos);
}

}  // namespace
}  // namespace vexo::shell
