/*
 * Connects ws_connect clients to a real HttpServer and checks handshake, framing, limits, closing
 * and stopping from both ends. A test gives its server-side session to WsFixture and then plays
 * the client itself. Both ends use WebSocket, whose receive yields either a message or a WsError
 * telling why there is none. Sessions run beside the test's thread, so results cross over through
 * EndRecorder, a latch or a locked struct, declared before the server that uses them.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <latch>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "net/http_server.hpp"
#include "net/ws_client.hpp"

namespace vexo::net {
namespace {

using namespace std::chrono_literals;

// A server whose only route upgrades /ws and runs the given session; other requests get 404.
class WsFixture {
 public:
  // The handler decides in order: it notes the Origin, refuses /ws/extension with 403 if an Origin
  // is present, gives 404 for unknown paths and upgrades the rest. It captures this, so the
  // fixture has to stay where it was built; the mutex member already rules out copying and moving.
  explicit WsFixture(WsSession session, ServerOptions options = {}) {
    auto started =
        HttpServer::start(std::move(options), [this, session](const ServerRequest& request) -> HandlerResult {
          {
            const std::lock_guard lock(mutex_);
            // A request without an Origin is stored as an empty string, replacing the value of an
            // earlier one.
            last_origin_ = request.header("Origin").value_or("");
          }
          if (request.path == "/ws/extension" && request.header("Origin")) return ServerResponse{403, {}, ""};
          if (request.path != "/ws" && request.path != "/ws/extension") return ServerResponse::text(404, "no");
          WsUpgrade upgrade;
          // Every upgrade gets its own copy of the callable, so one fixture can serve several
          // connections at the same time.
          upgrade.session = session;
          return upgrade;
        });
    EXPECT_TRUE(started) << started.error().message;
    server_ = std::move(*started);
  }

  std::string url(std::string_view path = "/ws") const {
    return "ws://127.0.0.1:" + std::to_string(server_->port()) + std::string(path);
  }
  HttpServer& server() { return *server_; }
  std::string last_origin() {
    const std::lock_guard lock(mutex_);
    return last_origin_;
  }

 private:
  std::mutex mutex_;
  std::string last_origin_;
  // Declared last and so destroyed first: the handler uses the mutex and last_origin_, which must
  // still exist while the server goes down.
  std::unique_ptr<HttpServer> server_;
};

// Gives a null pointer after reporting a failed connection, so callers assert on the result before
// using it.
std::unique_ptr<WebSocket> connect_to(const std::string& url, WsConnectOptions options = {}) {
  auto socket = ws_connect(url, options);
  EXPECT_TRUE(socket) << socket.error().message;
  return socket ? std::move(*socket) : nullptr;
}

// Runs until the client leaves, the server stops or a send fails. Whatever arrives goes back as
// text, even if it came in as binary.
void echo_session(std::shared_ptr<WebSocket> socket, std::stop_token stop) {
  while (true) {
    auto message = socket->receive(stop);
    if (!message) return;
    if (!socket->send_text(message->data)) return;
  }
}

TEST(WebSocketTest, EchoesThroughARealHandshake) {
  WsFixture fixture(echo_session);
  WsConnectOptions options;
  options.headers = {{"Origin", "http://localhost:27895"}};
  const auto client = connect_to(fixture.url(), options);
  ASSERT_TRUE(client);
  EXPECT_EQ(fixture.last_origin(), "http://localhost:27895");
  // Besides ordinary text the list has an empty message, one of 100000 bytes, more than a 16-bit
  // length can express, and one with multi-byte UTF-8 characters.
  const std::string texts[] = {"hello", "{\"type\":\"ping\"}", "", std::string(100000, 'z'), "d\xc3\xa9j\xc3\xa0"};
  for (const auto& text : texts) {
    ASSERT_TRUE(client->send_text(text));
    const auto echoed = client->receive({}, 5s);
    ASSERT_TRUE(echoed) << echoed.error().message;
    EXPECT_EQ(echoed->data, text);
    EXPECT_FALSE(echoed->binary);
  }
}

TEST(WebSocketTest, HandshakeRefusalsCarryTheirStatus) {
  WsFixture fixture(echo_session);
  struct Case {
    std::string name;
    std::string url;
    std::vector<HttpHeader> headers;
    WsError::Kind kind;
    int status;
  };
  // Refused means that an HTTP answer came back, and its status is kept. Failed covers the
  // attempts that got no answer, a wrong scheme or a dead port, and leaves the status at 0.
  const Case cases[] = {
      {"handler refuses an origin",
       fixture.url("/ws/extension"),
       {{"Origin", "https://evil.example"}},
       WsError::Kind::Refused,
       403},
      {"no such route", fixture.url("/nowhere"), {}, WsError::Kind::Refused, 404},
      {"not a ws url", "http://127.0.0.1:1/ws", {}, WsError::Kind::Failed, 0},
      {"nothing listening", "ws://127.0.0.1:1/ws", {}, WsError::Kind::Failed, 0},
  };
  for (const auto& c : cases) {
    WsConnectOptions options;
    options.headers = c.headers;
    const auto socket = ws_connect(c.url, options);
    ASSERT_FALSE(socket) << c.name;
    EXPECT_EQ(socket.error().kind, c.kind) << c.name;
    EXPECT_EQ(socket.error().http_status, c.status) << c.name;
  }
  // The same extension route without an Origin header is upgraded.
  EXPECT_TRUE(connect_to(fixture.url("/ws/extension")));
}

TEST(WebSocketTest, DiallingGivesUpOnTimeoutOrStop) {
  // A server that accepts the connection but never answers the upgrade.
  auto stalled = HttpServer::start({}, [](const ServerRequest& request) -> HandlerResult {
    std::mutex mutex;
    std::condition_variable_any never;
    std::unique_lock lock(mutex);
    // Holds the upgrade back until the server itself stops. Waiting on the request's token lets
    // the handler finish then, so that the stalled server can still be shut down.
    never.wait(lock, request.stop, [] { return false; });
    return ServerResponse{503, {}, ""};
  });
  ASSERT_TRUE(stalled);
  const auto url = "ws://127.0.0.1:" + std::to_string((*stalled)->port()) + "/ws";

  WsConnectOptions short_wait;
  short_wait.timeout = 200ms;
  const auto timed_out = ws_connect(url, short_wait);
  ASSERT_FALSE(timed_out);
  // A dial that times out is reported as Failed, whereas a receive that times out has the kind
  // Timeout.
  EXPECT_EQ(timed_out.error().kind, WsError::Kind::Failed);

  std::stop_source stop;
  // Stops the dial while it is waiting for the answer. The call sets no timeout of its own, so the
  // kind Cancelled tells this ending from a timeout.
  std::jthread canceller([&] {
    std::this_thread::sleep_for(100ms);
    stop.request_stop();
  });
  const auto cancelled = ws_connect(url, {}, stop.get_token());
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().kind, WsError::Kind::Cancelled);
}

TEST(WebSocketTest, APlainRequestToAnUpgradeRouteGetsTheStandardRefusal) {
  WsFixture fixture(echo_session);
  HttpRequest request;
  request.url = "http://127.0.0.1:" + std::to_string(fixture.server().port()) + "/ws";
  const auto response = fetch(request);
  ASSERT_TRUE(response) << response.error().message;
  // The handler does return an upgrade, but the request lacks the WebSocket handshake headers, so
  // the server answers 400 and no session starts.
  EXPECT_EQ(response->head.status, 400);
}

TEST(WebSocketTest, ConcurrentSendsArriveAsWholeFramesInEachSendersOrder) {
  constexpr int kThreads = 8;
  constexpr int kPerThread = 200;
  WsFixture fixture([](std::shared_ptr<WebSocket> socket, std::stop_token stop) {
    {
      // The threads live in a block of their own, so all of them are joined, and all frames handed
      // over, before the session goes on to wait for the client.
      std::vector<std::jthread> senders;
      for (int t = 0; t < kThreads; ++t) {
        // Each thread holds its own shared_ptr to the socket and its own number, which also picks
        // its letter.
        senders.emplace_back([socket, t] {
          for (int i = 0; i < kPerThread; ++i) {
            // Sizes vary so that frames of different threads would tear visibly if they interleaved.
            const std::string payload(static_cast<std::size_t>((i * 37 + t * 101) % 5000), static_cast<char>('a' + t));
            if (!socket->send_text(std::to_string(t) + ":" + std::to_string(i) + ":" + payload)) return;
          }
        });
      }
    }
    (void)socket->receive(stop);  // stays open until the client is done
  });
  const auto client = connect_to(fixture.url());
  ASSERT_TRUE(client);
  std::map<int, int> next_index;
  for (int n = 0; n < kThreads * kPerThread; ++n) {
    const auto message = client->receive({}, 10s);
    ASSERT_TRUE(message) << n << ": " << message.error().message;
    const auto& text = message->data;
    // A message reads "thread:index:payload". The payload consists of one repeated letter, so the
    // first two colons are the separators.
    const auto first = text.find(':');
    const auto second = text.find(':', first + 1);
    ASSERT_NE(second, std::string::npos) << text.substr(0, 40);
    const int thread = std::stoi(text.substr(0, first));
    const int index = std::stoi(text.substr(first + 1, second - first - 1));
    const std::string payload = text.substr(second + 1);
    // A thread not seen before starts at 0, because the map creates the entry. Messages of
    // different threads may mix freely, but within one thread the index must rise by exactly one,
    // so a lost, doubled or reordered frame shows up.
    EXPECT_EQ(index, next_index[thread]++) << "thread " << thread;
    // Rebuilds the payload from the two numbers: thread 2 and index 150 give (5550 + 202) % 5000 =
    // 752 times the letter c.
    EXPECT_EQ(payload, std::string(static_cast<std::size_t>((index * 37 + thread * 101) % 5000),
                                   static_cast<char>('a' + thread)));
  }
  EXPECT_EQ(next_index.size(), static_cast<std::size_t>(kThreads));
}

// Collects how sessions ended, for tests that check what the server side saw.
class EndRecorder {
 public:
  // Called from session threads. The lock is released before the notification, so a woken waiter
  // does not run straight into it.
  void record(WsError error) {
    {
      const std::lock_guard lock(mutex_);
      ends_.push_back(std::move(error));
    }
    changed_.notify_all();
  }
  // The n-th recorded end (0-based), waiting for it a few seconds.
  std::optional<WsError> wait_for(std::size_t n) {
    std::unique_lock lock(mutex_);
    // The predicate also covers an end recorded before the wait began. Ends are numbered in the
    // order they were recorded, not by connection, so a test that wants to match them must run its
    // connections one after another.
    if (!changed_.wait_for(lock, 5s, [&] { return ends_.size() > n; })) return std::nullopt;
    return ends_[n];
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<WsError> ends_;
};

TEST(WebSocketTest, CloseCodesReachTheOtherSide) {
  // The server closes, with a code of its own or by returning from its session.
  struct Case {
    std::string command;
    int code;
    std::string reason;
  };
  // "return" matches neither command in the session, so the session simply ends, and the server
  // then closes with the normal code 1000 and no reason.
  const Case cases[] = {
      {"close 4001", 4001, "bye"},
      {"policy", 1008, "auth failed"},
      {"return", 1000, ""},
  };
  WsFixture fixture([](std::shared_ptr<WebSocket> socket, std::stop_token stop) {
    const auto command = socket->receive(stop);
    if (!command) return;
    if (command->data == "close 4001") socket->close(4001, "bye");
    if (command->data == "policy") socket->close(1008, "auth failed");
  });
  for (const auto& c : cases) {
    const auto client = connect_to(fixture.url());
    ASSERT_TRUE(client);
    ASSERT_TRUE(client->send_text(c.command));
    // No message is pending, so the first thing to receive is the close itself, with the code and
    // reason the server gave.
    const auto end = client->receive({}, 5s);
    ASSERT_FALSE(end) << c.command;
    EXPECT_EQ(end.error().kind, WsError::Kind::Closed) << c.command;
    EXPECT_EQ(end.error().close_code, c.code) << c.command;
    EXPECT_EQ(end.error().message, c.reason) << c.command;
    // Once the close has been seen, the client's socket is finished as well: sending fails and
    // is_open turns false.
    EXPECT_FALSE(client->send_text("late")) << c.command;
    EXPECT_FALSE(client->is_open());
  }
}

TEST(WebSocketTest, TheServerSeesTheClientsCloseAndBrokenFrames) {
  EndRecorder ends;
  ServerOptions options;
  options.websocket.max_message_bytes = 1024;
  WsFixture fixture(
      [&ends](std::shared_ptr<WebSocket> socket, std::stop_token stop) {
        while (true) {
          auto message = socket->receive(stop);
          // Each session records exactly one end, the error that stopped its loop; the test counts
          // on that when it looks up ends by index.
          if (!message) return ends.record(message.error());
        }
      },
      options);
  struct Case {
    std::string name;
    std::function<void(WebSocket&)> act;
    WsError::Kind server_kind;
    int server_code;
    int client_code;
  };
  // The two sides see a broken message differently. The server, which detects it, reports Failed
  // without a close code; the client receives a close with the standard code, 1009 for a message
  // that is too big and 1007 for invalid text. When the client closes by itself, both sides see
  // its code 4100.
  const Case cases[] = {
      {"client closes", [](WebSocket& s) { s.close(4100, "done"); }, WsError::Kind::Closed, 4100, 4100},
      {"message over the limit", [](WebSocket& s) { (void)s.send_text(std::string(2000, 'x')); }, WsError::Kind::Failed,
       0, 1009},
      {"text that is not UTF-8", [](WebSocket& s) { (void)s.send_text("\xff\xfe"); }, WsError::Kind::Failed, 0, 1007},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    const auto client = connect_to(fixture.url());
    ASSERT_TRUE(client);
    c.act(*client);
    const auto end = client->receive({}, 5s);
    ASSERT_FALSE(end) << c.name;
    EXPECT_EQ(end.error().kind, WsError::Kind::Closed) << c.name << ": " << end.error().message;
    EXPECT_EQ(end.error().close_code, c.client_code) << c.name;
    // The cases run one at a time and each opens one connection, so the end with index i belongs
    // to case i.
    const auto seen = ends.wait_for(i);
    ASSERT_TRUE(seen) << c.name;
    EXPECT_EQ(seen->kind, c.server_kind) << c.name << ": " << seen->message;
    // Only a Closed end carries a code worth comparing; the other cases list 0 as a filler.
    if (c.server_kind == WsError::Kind::Closed) {
      EXPECT_EQ(seen->close_code, c.server_code) << c.name;
    }
  }
}

TEST(WebSocketTest, AnUpgradeMaySetItsOwnMessageLimit) {
  ServerOptions options;
  options.websocket.max_message_bytes = 1024;
  auto server = HttpServer::start(options, [](const ServerRequest& request) -> HandlerResult {
    WsUpgrade upgrade;
    // Only /large sets a limit. On other paths the field stays unset and the server's 1024 bytes
    // apply.
    if (request.path == "/large") upgrade.max_message_bytes = 4096;
    upgrade.session = [](std::shared_ptr<WebSocket> socket, std::stop_token stop) {
      while (auto message = socket->receive(stop)) (void)socket->send_text(std::to_string(message->data.size()));
    };
    return upgrade;
  });
  ASSERT_TRUE(server);
  const std::string base = "ws://127.0.0.1:" + std::to_string((*server)->port());
  const auto large = connect_to(base + "/large");
  ASSERT_TRUE(large);
  // 4000 bytes lie between the server's limit and the raised one, so the message gets through only
  // if the upgrade's value wins. The 2000 bytes sent on the other path further down exceed 1024
  // and end that connection with 1009.
  ASSERT_TRUE(large->send_text(std::string(4000, 'x')));
  const auto answer = large->receive({}, 10s);
  ASSERT_TRUE(answer) << answer.error().message;
  EXPECT_EQ(answer->data, "4000");

  const auto usual = connect_to(base + "/usual");
  ASSERT_TRUE(usual);
  (void)usual->send_text(std::string(2000, 'x'));
  const auto end = usual->receive({}, 10s);
  ASSERT_FALSE(end);
  EXPECT_EQ(end.error().close_code, 1009);
}

TEST(WebSocketTest, AClientMayDropOversizedMessagesAndKeepTheConnection) {
  WsFixture fixture([](std::shared_ptr<WebSocket> socket, std::stop_token stop) {
    (void)socket->send_text(std::string(1024, 'a'));
    (void)socket->send_binary(std::string(5000, 'b'));
    (void)socket->send_text("after");
    // Goes on echoing, which lets the client prove at the end that the connection works in both
    // directions.
    echo_session(socket, stop);
  });
  WsConnectOptions options;
  options.websocket.max_message_bytes = 1024;
  // Changes what happens above 1024 bytes: the message is thrown away instead of the connection
  // being closed.
  options.websocket.drop_oversized = true;
  const auto client = connect_to(fixture.url(), options);
  ASSERT_TRUE(client);
  struct Want {
    std::size_t size;
    bool binary;
    bool dropped;
  };
  // A message of exactly 1024 bytes still passes. The one of 5000 is not skipped silently: receive
  // returns an empty message in its place, marked as dropped and still known to be binary. Then
  // comes "after" with its 5 bytes.
  const Want wants[] = {{1024, false, false}, {0, true, true}, {5, false, false}};
  for (const auto& want : wants) {
    const auto message = client->receive({}, 10s);
    ASSERT_TRUE(message) << message.error().message;
    EXPECT_EQ(message->data.size(), want.size);
    EXPECT_EQ(message->binary, want.binary);
    EXPECT_EQ(message->dropped, want.dropped);
  }
  ASSERT_TRUE(client->send_text("still here"));
  const auto echoed = client->receive({}, 10s);
  ASSERT_TRUE(echoed) << echoed.error().message;
  EXPECT_EQ(echoed->data, "still here");
}

TEST(WebSocketTest, ReceiveTimesOutOrIsCancelledAndTheConnectionCarriesOn) {
  WsFixture fixture(echo_session);
  const auto client = connect_to(fixture.url());
  ASSERT_TRUE(client);
  // The session sends nothing unasked, so this wait has to run out.
  const auto quiet = client->receive({}, 50ms);
  ASSERT_FALSE(quiet);
  EXPECT_EQ(quiet.error().kind, WsError::Kind::Timeout);

  std::stop_source stop;
  std::jthread canceller([&] {
    std::this_thread::sleep_for(50ms);
    stop.request_stop();
  });
  // Given no time limit, so the stop request from the other thread is what has to wake it.
  const auto cancelled = client->receive(stop.get_token());
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().kind, WsError::Kind::Cancelled);

  // Neither ending above may have closed the socket or left it unable to receive.
  ASSERT_TRUE(client->send_text("still here"));
  const auto echoed = client->receive({}, 5s);
  ASSERT_TRUE(echoed);
  EXPECT_EQ(echoed->data, "still here");
}

TEST(WebSocketTest, AReaderThatFallsBehindLosesNothing) {
  constexpr int kMessages = 1000;
  std::latch all_sent(1);
  EndRecorder ends;
  // Written by the session without a lock. The test reads it only after wait_for has returned the
  // recorded end, which the session stores after its last push; the recorder's mutex orders the
  // two.
  std::vector<std::string> received;
  ServerOptions options;
  // The client sends 1000 messages before the session takes the first, far more than the 8 the
  // inbox is set to. None of them may be dropped for that.
  options.websocket.inbox_limit = 8;
  WsFixture fixture(
      [&](std::shared_ptr<WebSocket> socket, std::stop_token stop) {
        all_sent.wait();  // the client writes everything before the session reads anything
        while (true) {
          // The time limit keeps a lost close from blocking the session for good; it would be
          // recorded as a Timeout instead.
          auto message = socket->receive(stop, 5s);
          if (!message) return ends.record(message.error());
          received.push_back(message->data);
        }
      },
      options);
  const auto client = connect_to(fixture.url());
  ASSERT_TRUE(client);
  for (int i = 0; i < kMessages; ++i) ASSERT_TRUE(client->send_text(std::to_string(i)));
  all_sent.count_down();
  // The close follows right behind the messages, and the session still has to receive all of them
  // before it sees the end.
  client->close(1000, "done");
  ASSERT_TRUE(ends.wait_for(0));
  ASSERT_EQ(received.size(), static_cast<std::size_t>(kMessages));
  for (int i = 0; i < kMessages; ++i) EXPECT_EQ(received[i], std::to_string(i));
}

TEST(WebSocketTest, QueuedFramesKeepTheirPlaceAmongSentOnesAndTellHowTheyWent) {
  struct Outcome {
    std::mutex mutex;
    std::condition_variable changed;
    int sent = 0;
    int failed = 0;
    std::optional<WsError> refused;  // a frame queued after the client left
  };
  // Shared because the session and the callbacks use it on other threads; whichever finishes last
  // keeps it alive, even if the test returns early on a failed assertion.
  auto outcome = std::make_shared<Outcome>();
  WsFixture fixture([outcome](std::shared_ptr<WebSocket> socket, std::stop_token stop) {
    if (!socket->receive(stop)) return;
    // Reports the fate of one queued frame. It runs later and possibly on another thread, hence
    // the lock; the conditional picks which of the two counters to raise.
    const auto told = [outcome](const std::expected<void, WsError>& result) {
      const std::lock_guard lock(outcome->mutex);
      ++(result ? outcome->sent : outcome->failed);
      outcome->changed.notify_all();
    };
    for (int i = 0; i < 50; ++i) {
      // Frames 0, 10, 20, 30 and 40 are preceded by a direct send. "sent 10" has to arrive after
      // "queued 9" and before "queued 10", although the two calls take different ways out.
      if (i % 10 == 0 && !socket->send_text("sent " + std::to_string(i))) return;
      if (!socket->queue_text("queued " + std::to_string(i), told)) return;
    }
    {
      std::unique_lock lock(outcome->mutex);
      // Waits until each of the 50 queued frames has been reported, as sent or as failed.
      if (!outcome->changed.wait_for(lock, 10s, [&] { return outcome->sent + outcome->failed == 50; })) return;
    }
    // Here a message from the client would be wrong, so the session gives up if receive succeeds;
    // the expected result is the error that comes when the client closes.
    if (!socket->send_text("all told") || socket->receive(stop)) return;  // then the client leaves
    // Called before the mutex is taken: told locks the same mutex, and if it ran inside this call
    // the session would block itself.
    auto late = socket->queue_text("late", told);
    const std::lock_guard lock(outcome->mutex);
    // If the frame is accepted against expectation, a default WsError is stored, so that the
    // waiting test wakes up in either case.
    outcome->refused = late ? WsError{} : late.error();
    outcome->changed.notify_all();
  });
  const auto client = connect_to(fixture.url());
  ASSERT_TRUE(client);
  ASSERT_TRUE(client->send_text("go"));
  std::vector<std::string> expected;
  // Mirrors the session's loop and gives 50 queued and 5 sent texts, with "all told" as the 56th.
  for (int i = 0; i < 50; ++i) {
    if (i % 10 == 0) expected.push_back("sent " + std::to_string(i));
    expected.push_back("queued " + std::to_string(i));
  }
  expected.emplace_back("all told");
  std::vector<std::string> got;
  while (got.size() < expected.size()) {
    auto message = client->receive({}, 10s);
    ASSERT_TRUE(message) << message.error().message;
    got.push_back(message->data);
  }
  EXPECT_EQ(got, expected);
  // Ends the session's second receive, after which it tries the late frame.
  client->close();

  std::unique_lock lock(outcome->mutex);
  ASSERT_TRUE(outcome->changed.wait_for(lock, 10s, [&] { return outcome->refused.has_value(); }));
  EXPECT_EQ(outcome->refused->kind, WsError::Kind::Closed);
  EXPECT_EQ(outcome->sent, 50);
  EXPECT_EQ(outcome->failed, 0);  // and the refused frame was never told
}

TEST(WebSocketTest, ServerStopEndsSessionsAndConnectionsPromptly) {
  EndRecorder ends;
  // Both sessions must have started before the server is stopped, or the test might stop it with
  // nothing to end.
  std::latch sessions_started(2);
  WsFixture fixture([&](std::shared_ptr<WebSocket> socket, std::stop_token stop) {
    sessions_started.count_down();
    auto message = socket->receive(stop);  // blocks until the server stops
    // A message would be unexpected, but it is recorded too, so that the test does not wait in
    // vain for this session's end.
    ends.record(message ? WsError{} : message.error());
  });
  const auto first = connect_to(fixture.url());
  const auto second = connect_to(fixture.url());
  ASSERT_TRUE(first && second);
  sessions_started.wait();

  const auto before = std::chrono::steady_clock::now();
  fixture.server().stop();
  EXPECT_LT(std::chrono::steady_clock::now() - before, 5s);
  for (std::size_t i = 0; i < 2; ++i) {
    const auto seen = ends.wait_for(i);
    ASSERT_TRUE(seen);
    // Which error a session sees is left open; a Timeout alone would mean that the stop had not
    // reached it.
    EXPECT_NE(seen->kind, WsError::Kind::Timeout);
  }
  for (const auto* client : {&first, &second}) {
    // The clients must notice as well: their receive has to fail because the connection ended and
    // not because the 5 s ran out.
    const auto end = (*client)->receive({}, 5s);
    ASSERT_FALSE(end);
    EXPECT_NE(end.error().kind, WsError::Kind::Timeout);
  }
}

}  // namespace
}  // namespace vexo::net
