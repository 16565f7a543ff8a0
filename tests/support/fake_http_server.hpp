#pragma once
// A scriptable HTTP/1.1 server on 127.0.0.1 with an ephemeral port, for tests of every HTTP peer (model
// providers, cloud, MCP servers, web fetch). It records each request and answers with a scripted response
// whose body is written in chosen chunks, with optional pauses, and can reset the connection.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace vexo::test {

struct RecordedRequest {
  std::string method;
  std::string target;  // path and query as sent
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::string header(const std::string& name) const;  // case-insensitive, empty when absent
};

struct ScriptedResponse {
  struct Step {
    std::string bytes;
    std::chrono::milliseconds pause_before{0};
  };
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::vector<Step> body;    // written in order, each as its own write
  bool chunked = false;      // Transfer-Encoding: chunked, else the body ends with the connection
  bool reset_after = false;  // close with RST after the last step instead of a clean close
  std::chrono::milliseconds pause_before_head{0};
  // Runs before body step i is written (after its pause); a test may block in it to hold the stream open.
  std::function<void(std::size_t)> before_step;
  // After the last step the connection stays open until the client closes it; this then runs.
  std::function<void()> on_peer_closed;

  static ScriptedResponse text(int status, std::string body, std::string content_type = "text/plain");
  // A 200 text/event-stream response whose body arrives in the given chunks.
  static ScriptedResponse event_stream(std::vector<std::string> chunks);
  // A 200 application/x-ndjson response whose body arrives in the given chunks.
  static ScriptedResponse ndjson(std::vector<std::string> chunks);
};

class FakeHttpServer {
 public:
  using Handler = std::function<ScriptedResponse(const RecordedRequest&)>;

  // Answers every request with the handler.
  explicit FakeHttpServer(Handler handler);
  // Answers requests with the queued responses in order (then 500 "no scripted response").
  FakeHttpServer();
  ~FakeHttpServer();
  FakeHttpServer(const FakeHttpServer&) = delete;
  FakeHttpServer& operator=(const FakeHttpServer&) = delete;

  void enqueue(ScriptedResponse response);
  std::uint16_t port() const { return port_; }
  std::string base_url() const;  // "http://127.0.0.1:<port>"
  std::vector<RecordedRequest> requests() const;
  // Blocks until at least n requests were recorded or the timeout passes; returns whether they were.
  bool wait_for_requests(std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;

 private:
  void serve();
  void handle(int fd, std::stop_token stop);
  ScriptedResponse respond(const RecordedRequest& request);

  Handler handler_;
  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  mutable std::mutex mutex_;
  mutable std::condition_variable recorded_;
  std::deque<ScriptedResponse> queue_;
  std::vector<RecordedRequest> requests_;
  std::vector<std::jthread> connections_;
  std::jthread acceptor_;
};

}  // namespace vexo::test
