/*
 * Runs a real HttpServer on a loopback port with a small handler per test and checks what clients
 * get back. Tests use fetch where an ordinary client will do, and RawConnection where they must
 * shape the bytes or notice a close. Handlers run on the server's threads, so what they share with
 * the test is atomic, locked or a latch. Those shared locals are declared before the server,
 * because the handler keeps references to them for as long as the server exists.
 */
#include "net/http_server.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <latch>
#include <mutex>
#include <set>
#include <thread>

#include "net/http_client.hpp"
#include "raw_connection.hpp"

namespace vexo::net {
namespace {

using namespace std::chrono_literals;
using test::RawConnection;

// Both arguments are taken by value and moved on, so a test that passes named options keeps its
// own copy. The caller owns the returned server, and a failed start is reported with the server's
// own message.
std::unique_ptr<HttpServer> start_server(Handler handler, ServerOptions options = {}) {
  auto server = HttpServer::start(std::move(options), std::move(handler));
  EXPECT_TRUE(server) << server.error().message;
  return std::move(*server);
}

// Answers with what it saw, so that a test can check how the request was taken apart.
HandlerResult describe_request(const ServerRequest& request) {
  // GET /health with "X-Probe: x" gives "GET /health ?  x": the query and the body are empty,
  // which leaves two spaces before the probe value. A missing probe header shows as "-".
  auto response = ServerResponse::text(200, request.method + " " + request.path + " ?" + request.query + " " +
                                                request.body + " " + request.header("X-Probe").value_or("-"));
  // The address travels in a header so that the expected bodies need not contain it.
  response.headers.push_back({"X-Peer", request.peer_address});
  return response;
}

// Asks the running server for its port, so tests need no fixed number that might be taken.
std::string base_url(const HttpServer& server) { return "http://127.0.0.1:" + std::to_string(server.port()); }

TEST(HttpServerTest, HandsTheRequestApartForTheHandler) {
  const auto server = start_server(describe_request);
  struct Case {
    std::string method;
    std::string target;
    std::string body;
    std::string expected;
  };
  // The expected strings pin down that the query comes without its question mark and with its
  // escapes untouched: "q=a%20b" is not decoded.
  const Case cases[] = {
      {"GET", "/health", "", "GET /health ?  x"},
      {"GET", "/api/v1/chats?limit=5&q=a%20b", "", "GET /api/v1/chats ?limit=5&q=a%20b  x"},
      {"POST", "/api/v1/chats", "{\"title\":\"t\"}", "POST /api/v1/chats ? {\"title\":\"t\"} x"},
      {"DELETE", "/api/v1/chats/7", "", "DELETE /api/v1/chats/7 ?  x"},
  };
  for (const auto& c : cases) {
    HttpRequest request;
    request.method = c.method;
    request.url = base_url(*server) + c.target;
    // Sent in lower case but looked up as X-Probe, so the server side has to ignore case in header
    // names.
    request.headers = {{"x-probe", "x"}};
    request.body = c.body;
    const auto response = fetch(request);
    ASSERT_TRUE(response) << c.target;
    EXPECT_EQ(response->head.status, 200);
    EXPECT_EQ(response->body, c.expected);
    EXPECT_EQ(response->head.header("x-peer"), "127.0.0.1");
  }
}

TEST(HttpServerTest, KeepsTheConnectionForSeveralAndPipelinedRequests) {
  std::atomic<int> peers_seen{0};
  // One client connection has one source port, so a single entry after five requests proves that
  // the server did not need a second connection.
  std::set<std::uint16_t> ports;
  std::mutex ports_mutex;
  const auto server = start_server([&](const ServerRequest& request) -> HandlerResult {
    // The set is not safe to change from several threads, and the handler does not run on the
    // test's thread.
    const std::lock_guard lock(ports_mutex);
    ports.insert(request.peer_port);
    ++peers_seen;
    return ServerResponse::text(200, request.path);
  });
  RawConnection connection(server->port());
  ASSERT_TRUE(connection.send("GET /one HTTP/1.1\r\nHost: x\r\n\r\n"));
  auto first = connection.read_response();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->body, "/one");
  ASSERT_TRUE(connection.send("GET /two HTTP/1.1\r\nHost: x\r\n\r\n"));
  auto second = connection.read_response();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->body, "/two");
  // Three requests in one write are answered in order.
  ASSERT_TRUE(connection.send(
      "GET /a HTTP/1.1\r\nHost: x\r\n\r\nPOST /b HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\nxyzGET /c "
      "HTTP/1.1\r\nHost: x\r\n\r\n"));
  // The three bytes "xyz" run straight into "GET /c". Taking one byte too many or too few for the
  // body of /b would spoil the next request line, so the right answer to /c proves the framing.
  for (const std::string expected : {"/a", "/b", "/c"}) {
    const auto response = connection.read_response();
    ASSERT_TRUE(response) << expected;
    EXPECT_EQ(response->body, expected);
  }
  EXPECT_EQ(peers_seen.load(), 5);
  EXPECT_EQ(ports.size(), 1u);
}

TEST(HttpServerTest, HeadKeepsTheLengthButSendsNoBody) {
  const auto server = start_server([](const ServerRequest& request) -> HandlerResult {
    // A 204 answer cannot have a body, so the server has to leave out both this text and the
    // Content-Length, as checked below.
    if (request.path == "/empty") return ServerResponse{204, {}, "ignored"};
    return ServerResponse::text(200, "twelve bytes");
  });
  RawConnection connection(server->port());
  ASSERT_TRUE(connection.send("HEAD /page HTTP/1.1\r\nHost: x\r\n\r\n"));
  // The answer announces 12 bytes that do not follow; without head_only the reader would wait for
  // them until it timed out.
  const auto head = connection.read_response(/*head_only=*/true);
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
  EXPECT_EQ(head->header("Content-Length"), "12");
  // Were any body bytes sent, they would be read as the start of the next answer.
  ASSERT_TRUE(connection.send("GET /empty HTTP/1.1\r\nHost: x\r\n\r\nGET /page HTTP/1.1\r\nHost: x\r\n\r\n"));
  const auto empty = connection.read_response();
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->status, 204);
  EXPECT_FALSE(empty->header("Content-Length"));
  const auto get = connection.read_response();
  ASSERT_TRUE(get);
  EXPECT_EQ(get->status, 200);
  EXPECT_EQ(get->body, "twelve bytes");
}

TEST(HttpServerTest, RefusesRequestsOverTheLimitsAndMalformedOnes) {
  ServerOptions options;
  options.max_body_bytes = 1024;
  options.max_header_bytes = 2048;
  // Counts handler calls, to tell refusals the handler takes part in from those the server answers
  // alone.
  std::atomic<int> handled{0};
  const auto server = start_server(
      [&](const ServerRequest& request) -> HandlerResult {
        ++handled;
        // An oversized body reaches the handler empty and flagged, so the answer can carry its layers' headers.
        if (request.body_too_large)
          return ServerResponse::text(413, "too large " + std::to_string(request.body.size()));
        return ServerResponse::text(200, std::to_string(request.body.size()));
      },
      options);
  struct Case {
    std::string name;
    std::string request;
    int status;
  };
  const std::string at_limit(1024, 'a');
  // The body limit is inclusive: 1024 bytes pass and 1025 do not. The second case sends no body at
  // all, so its 413 must follow from the declared length. In the chunked case 400 is hexadecimal
  // for 1024, and the one-byte chunk after it goes over the limit. The fourth case puts 4096 bytes
  // into one header field against a head limit of 2048.
  const Case cases[] = {
      {"body at the limit", "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 1024\r\n\r\n" + at_limit, 200},
      {"declared length over the limit", "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 1025\r\n\r\n", 413},
      {"chunked body over the limit",
       "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n400\r\n" + at_limit + "\r\n1\r\nb\r\n0\r\n\r\n",
       413},
      {"head over the limit", "GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(4096, 'h') + "\r\n\r\n", 431},
      {"not HTTP", "HELLO THERE\r\n\r\n", 400},
  };
  for (const auto& c : cases) {
    // A new connection for each case, since the refused ones end with the server closing theirs.
    RawConnection connection(server->port());
    ASSERT_TRUE(connection.send(c.request)) << c.name;
    const auto response = connection.read_response();
    ASSERT_TRUE(response) << c.name;
    EXPECT_EQ(response->status, c.status) << c.name;
    // The handler reports the body size it saw; 0 shows that it was not given a truncated body.
    if (c.status == 413) {
      EXPECT_EQ(response->body, "too large 0") << c.name;
    }
    // After a refusal, bytes of the rejected request may still be on their way, and on a
    // connection kept open they could be taken for the next request.
    if (c.status != 200) {
      EXPECT_TRUE(connection.closed_within(2s)) << c.name;
    }
  }
  // The accepted body and the two 413 cases reach the handler; the 431 and the 400 are answered
  // without it.
  EXPECT_EQ(handled.load(), 3);
}

TEST(HttpServerTest, ABodyThePolicyDiscardsIsReadWhateverItsSizeAndNeverKept) {
  ServerOptions options;
  options.max_body_bytes = 1024;
  std::atomic<int> policy_calls{0};
  // The policy is asked once the head is known and before the body is read, so it can go by the
  // path but must find the body empty. The counter shows how often it was asked.
  options.body_policy = [&](const ServerRequest& head) {
    ++policy_calls;
    EXPECT_TRUE(head.body.empty());
    return head.path == "/discard" ? BodyUse::Discard : BodyUse::Read;
  };
  const auto server = start_server(
      [](const ServerRequest& request) -> HandlerResult {
        return ServerResponse::text(request.body_too_large ? 413 : 200, request.path + " " + request.body);
      },
      options);
  // 3 MiB against a limit of 1024 bytes: were the limit applied to discarded bodies, the handler
  // would answer 413.
  const std::string big(3 * 1024 * 1024, 'z');
  std::string chunked;
  // 100000 is hexadecimal for 1048576, the size of each chunk's data.
  for (int i = 0; i < 3; ++i) chunked += "100000\r\n" + std::string(1024 * 1024, 'c') + "\r\n";
  chunked += "0\r\n\r\n";
  RawConnection connection(server->port());
  // Declared and chunked bodies over the limit are both thrown away; the connection serves on afterwards.
  ASSERT_TRUE(connection.send("GET /discard HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(big.size()) +
                              "\r\n\r\n" + big));
  auto declared = connection.read_response();
  ASSERT_TRUE(declared);
  EXPECT_EQ(declared->status, 200);
  EXPECT_EQ(declared->body, "/discard ");
  ASSERT_TRUE(connection.send("POST /discard HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n" + chunked));
  auto streamed = connection.read_response();
  ASSERT_TRUE(streamed);
  EXPECT_EQ(streamed->status, 200);
  EXPECT_EQ(streamed->body, "/discard ");
  // Works only if the discarded bodies were read to their last byte; any rest would be parsed as
  // the start of this request.
  ASSERT_TRUE(connection.send("POST /read HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\nabc"));
  auto read = connection.read_response();
  ASSERT_TRUE(read);
  EXPECT_EQ(read->body, "/read abc");
  // A request without a body needs no decision.
  ASSERT_TRUE(connection.send("GET /none HTTP/1.1\r\nHost: x\r\n\r\n"));
  ASSERT_TRUE(connection.read_response());
  // Two discarded bodies and one that was read; the GET without a body adds no call.
  EXPECT_EQ(policy_calls.load(), 3);
}

TEST(HttpServerTest, AnswersAnOversizedUploadFromARealClientWith413) {
  const auto server = start_server([](const ServerRequest& request) -> HandlerResult {
    return ServerResponse::text(request.body_too_large ? 413 : 200, "ok");
  });
  HttpRequest request;
  request.method = "POST";
  request.url = base_url(*server) + "/api/v1/files";
  // One byte more than 2 MiB, the body limit that applies when the options do not set one.
  // Dropping that byte below gives exactly 2097152, which is accepted.
  request.body = std::string(2 * 1024 * 1024 + 1, 'x');
  // The server can decide on a 413 while the client is still uploading, and the client must get
  // that answer instead of a connection error.
  const auto response = fetch(request);
  ASSERT_TRUE(response) << response.error().message;
  EXPECT_EQ(response->head.status, 413);
  request.body.pop_back();
  const auto accepted = fetch(request);
  ASSERT_TRUE(accepted) << accepted.error().message;
  EXPECT_EQ(accepted->head.status, 200);
}

TEST(HttpServerTest, ClosesConnectionsOfSlowOrIdleClients) {
  ServerOptions options;
  // Both timeouts are cut to fractions of a second, so that each silent client below is dropped
  // well within the 5 s it is given.
  options.read_timeout = 200ms;
  options.idle_timeout = 300ms;
  const auto server =
      start_server([](const ServerRequest&) -> HandlerResult { return ServerResponse::text(200, "ok"); }, options);
  // A request head that never completes.
  RawConnection slow(server->port());
  ASSERT_TRUE(slow.send("GET / HTTP/1.1\r\nHost: x\r\n"));
  EXPECT_TRUE(slow.closed_within(5s));
  // A body that stops half way.
  RawConnection stalled(server->port());
  ASSERT_TRUE(stalled.send("POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\nabc"));
  EXPECT_TRUE(stalled.closed_within(5s));
  // A kept-alive connection that sends nothing more.
  RawConnection idle(server->port());
  ASSERT_TRUE(idle.send("GET / HTTP/1.1\r\nHost: x\r\n\r\n"));
  ASSERT_TRUE(idle.read_response());
  EXPECT_TRUE(idle.closed_within(5s));
  // Meanwhile the server still serves others.
  RawConnection fresh(server->port());
  ASSERT_TRUE(fresh.send("GET / HTTP/1.1\r\nHost: x\r\n\r\n"));
  EXPECT_TRUE(fresh.read_response());
}

TEST(HttpServerTest, ConnectionCloseAndHandlerFailuresEndOrAnswerProperly) {
  const auto server = start_server([](const ServerRequest& request) -> HandlerResult {
    // The exception must stay within this one request: the client gets a 500 and can send its next
    // request on the same connection.
    if (request.path == "/throw") throw std::runtime_error("boom");
    auto response = ServerResponse::text(200, "bye");
    if (request.path == "/close") response.headers.push_back({"Connection", "close"});
    return response;
  });
  RawConnection failing(server->port());
  ASSERT_TRUE(failing.send("GET /throw HTTP/1.1\r\nHost: x\r\n\r\n"));
  const auto error = failing.read_response();
  ASSERT_TRUE(error);
  EXPECT_EQ(error->status, 500);
  ASSERT_TRUE(failing.send("GET /fine HTTP/1.1\r\nHost: x\r\n\r\n"));
  EXPECT_TRUE(failing.read_response());  // the connection survives a failed handler

  // Three ways to end a connection: the handler's response asks for it, the client's request asks
  // for it, or the client speaks HTTP/1.0, where closing is the default. In each case the full
  // answer has to arrive before the close.
  for (const std::string request :
       {"GET /close HTTP/1.1\r\nHost: x\r\n\r\n", "GET /fine HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n",
        "GET /fine HTTP/1.0\r\n\r\n"}) {
    RawConnection closing(server->port());
    ASSERT_TRUE(closing.send(request));
    const auto response = closing.read_response();
    ASSERT_TRUE(response) << request;
    EXPECT_EQ(response->body, "bye");
    EXPECT_TRUE(closing.closed_within(2s)) << request;
  }
}

TEST(HttpServerTest, ServesAHundredConcurrentRequests) {
  ServerOptions options;
  options.handler_threads = 8;
  std::atomic<int> running{0};
  std::atomic<int> most_at_once{0};
  const auto server = start_server(
      [&](const ServerRequest& request) -> HandlerResult {
        const int now = ++running;
        int seen = most_at_once.load();
        // Raises the recorded maximum without a lock. When the exchange fails, seen is reloaded
        // with the current value and the test is repeated: with now at 5 and seen at 3, another
        // thread storing 6 makes seen 6 and ends the loop.
        while (now > seen && !most_at_once.compare_exchange_weak(seen, now)) {
        }
        // Keeps each handler busy for a while so that calls overlap; with instant handlers the
        // maximum could stay at 1.
        std::this_thread::sleep_for(10ms);
        --running;
        return ServerResponse::text(200, request.query);
      },
      options);
  constexpr int kClients = 100;
  // Holds every client back until all 100 threads are up, so that the requests come in one burst.
  std::latch ready(kClients);
  // Each client writes only the slot of its own index, so the two vectors need no lock.
  std::vector<std::string> bodies(kClients);
  std::vector<int> statuses(kClients);
  {
    // The threads join when this block ends, so the results below are complete when they are read.
    std::vector<std::jthread> clients;
    for (int i = 0; i < kClients; ++i) {
      clients.emplace_back([&, i] {
        HttpRequest request;
        request.url = base_url(*server) + "/n?" + std::to_string(i);
        ready.arrive_and_wait();
        const auto response = fetch(request);
        // Leaves the status at 0, which the check after the join reports along with the client's
        // index.
        if (!response) return;
        statuses[i] = response->head.status;
        bodies[i] = response->body;
      });
    }
  }
  for (int i = 0; i < kClients; ++i) {
    EXPECT_EQ(statuses[i], 200) << i;
    EXPECT_EQ(bodies[i], std::to_string(i));
  }
  // No more handlers at once than handler_threads allows, and more than one, which rules out that
  // requests were served one after another.
  EXPECT_LE(most_at_once.load(), 8);
  EXPECT_GT(most_at_once.load(), 1);
}

TEST(HttpServerTest, StopReturnsPromptlyWithOpenConnectionsAndRunningHandlers) {
  // Lets the test wait until the long handler is really running; otherwise stop might come before
  // the request was taken up.
  std::latch handler_started(1);
  const auto server = start_server([&](const ServerRequest& request) -> HandlerResult {
    if (request.path == "/wait") {
      handler_started.count_down();
      // A long job that honours the server's stop token.
      std::mutex mutex;
      std::condition_variable_any cv;
      std::unique_lock lock(mutex);
      // The predicate stays false, so only the stop token or the 60 s limit can end the wait.
      // Stopping in under 5 s therefore shows that the token reached the handler.
      cv.wait_for(lock, request.stop, 60s, [] { return false; });
    }
    return ServerResponse::text(200, "ok");
  });
  // The three connections cover different states at the moment of the stop: kept alive with
  // nothing pending, a half-sent head, and a request whose handler is still at work.
  RawConnection idle(server->port());
  ASSERT_TRUE(idle.send("GET / HTTP/1.1\r\nHost: x\r\n\r\n"));
  ASSERT_TRUE(idle.read_response());
  RawConnection half(server->port());
  ASSERT_TRUE(half.send("GET / HTTP/1.1\r\n"));
  RawConnection waiting(server->port());
  ASSERT_TRUE(waiting.send("GET /wait HTTP/1.1\r\nHost: x\r\n\r\n"));
  handler_started.wait();

  const auto before = std::chrono::steady_clock::now();
  server->stop();
  EXPECT_LT(std::chrono::steady_clock::now() - before, 5s);
  for (auto* connection : {&idle, &half, &waiting}) EXPECT_TRUE(connection->closed_within(2s));
  // The listening socket must be gone too, so a new connection is refused.
  EXPECT_FALSE(RawConnection(server->port()).connected());
  server->stop();  // a second stop is harmless
}

TEST(HttpServerTest, ReportsAPortInUseWithTheSystemsText) {
  const auto server = start_server(describe_request);
  const auto probe = probe_bind("127.0.0.1", server->port());
  ASSERT_FALSE(probe);
  EXPECT_NE(probe.error().message.find("Address already in use"), std::string::npos) << probe.error().message;

  ServerOptions same_port;
  same_port.port = server->port();
  const auto second = HttpServer::start(same_port, describe_request);
  ASSERT_FALSE(second);
  // The whole text is fixed: the call, the address with its port, then the system's reason.
  EXPECT_EQ(second.error().message, "bind 127.0.0.1:" + std::to_string(server->port()) + ": Address already in use");

  const auto port = server->port();
  server->stop();
  // After stop the port can be bound again at once, while the server object still exists.
  EXPECT_TRUE(probe_bind("127.0.0.1", port));
  // The port is free by now, so this failure is due to the address alone.
  EXPECT_FALSE(probe_bind("not-an-address", port));
}

TEST(HttpServerTest, WaitReturnsOnceStoppedFromAnotherThread) {
  const auto server = start_server(describe_request);
  std::stop_source cancelled;
  cancelled.request_stop();
  // Returns although nobody has stopped the server; the second wait below takes no token and so
  // needs the real stop.
  server->wait(cancelled.get_token());  // a triggered token ends the wait of a running server
  // The delay makes it likely that the test is already blocked in wait when stop is called.
  // Declared after the server, the thread is joined before the server is destroyed.
  std::jthread stopper([&] {
    std::this_thread::sleep_for(50ms);
    server->stop();
  });
  server->wait();
}

}  // namespace
}  // namespace vexo::net
