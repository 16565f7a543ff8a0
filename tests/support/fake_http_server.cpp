/*
 * Plays scripted HTTP responses over loopback TCP, one request per connection. The acceptor thread
 * starts a thread per client; handle() parses and records the request, asks respond() for a
 * handler's or the queue's answer, and writes it step by step with its pauses and hooks. mutex_
 * guards the queue, the records and the thread list, but is not held while a handler or hook runs.
 * Shutdown joins the acceptor before the connection threads, so the thread list no longer grows
 * when it is emptied.
 */
#include "support/fake_http_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <stop_token>

namespace vexo::test {

namespace {

bool fake_iequals(const std::string& a, const std::string& b) {
  // The size check comes first because std::equal reads as many characters from b as a has. The
  // casts matter too: tolower() is undefined for negative char values.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Loops because send() may accept only part of the bytes. An empty view succeeds without touching
// the socket.
bool fake_write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

const char* fake_reason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 404:
      return "Not Found";
    case 429:
      return "Too Many Requests";
    case 500:
      return "Internal Server Error";
    case 503:
      return "Service Unavailable";
    default:
      return "Status";
  }
}

// Waits until the client closes its end (or the server shuts down first: false).
bool fake_wait_for_peer_close(int fd, std::stop_token stop) {
  while (!stop.stop_requested()) {
    pollfd watched{fd, POLLIN | POLLRDHUP, 0};
    if (::poll(&watched, 1, 5) <= 0) continue;
    char byte;
    // Bytes that still arrive are read and thrown away one by one, so that the end of the stream
    // behind them can be seen.
    if (::recv(fd, &byte, 1, MSG_DONTWAIT) <= 0) return true;
  }
  return false;
}

// Waits out a scripted pause; false when the server is shutting down first, so that a test's end never waits
// for a stall it scripted.
bool fake_pause(std::stop_token stop, std::chrono::milliseconds pause) {
  if (pause <= std::chrono::milliseconds::zero()) return !stop.stop_requested();
  std::mutex mutex;
  std::condition_variable_any woken;
  std::unique_lock lock(mutex);
  return !woken.wait_for(lock, stop, pause, [] { return false; });
}

}  // namespace

// The first matching header wins when a name is repeated, and a header with an empty value looks
// the same as a missing one.
std::string RecordedRequest::header(const std::string& name) const {
  for (const auto& [key, value] : headers) {
    if (fake_iequals(key, name)) return value;
  }
  return {};
}

// The body becomes one step without a pause. As chunked stays false, the closing connection marks
// its end.
ScriptedResponse ScriptedResponse::text(int status, std::string body, std::string content_type) {
  ScriptedResponse r;
  r.status = status;
  r.headers = {{"Content-Type", std::move(content_type)}};
  r.body = {{std::move(body), {}}};
  return r;
}

// Each element becomes its own write, not an HTTP chunk, unless the caller also sets chunked. The
// status keeps its default of 200.
ScriptedResponse ScriptedResponse::event_stream(std::vector<std::string> chunks) {
  ScriptedResponse r;
  r.headers = {{"Content-Type", "text/event-stream"}};
  for (auto& c : chunks) r.body.push_back({std::move(c), {}});
  return r;
}

ScriptedResponse ScriptedResponse::ndjson(std::vector<std::string> chunks) {
  // Reuses the steps built for an event stream and replaces the header list, so only the new
  // content type is sent.
  ScriptedResponse r = event_stream(std::move(chunks));
  r.headers = {{"Content-Type", "application/x-ndjson"}};
  return r;
}

// A null handler makes respond() use the queue.
FakeHttpServer::FakeHttpServer() : FakeHttpServer(nullptr) {}

FakeHttpServer::FakeHttpServer(Handler handler) : handler_(std::move(handler)) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) throw std::runtime_error("socket failed");
  const int one = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The kernel picks a free port, read back below, so servers in parallel tests do not collide.
  addr.sin_port = 0;
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listen_fd_, 64) != 0) {
    throw std::runtime_error("bind/listen failed");
  }
  socklen_t len = sizeof addr;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  // Last step, since the new thread at once uses the socket and the handler.
  acceptor_ = std::jthread([this] { serve(); });
}

FakeHttpServer::~FakeHttpServer() {
  ::shutdown(listen_fd_, SHUT_RDWR);
  ::close(listen_fd_);
  acceptor_.join();
  // The threads are taken out of the member so that they are joined without mutex_, which handle()
  // needs to record a request.
  std::vector<std::jthread> connections;
  {
    std::lock_guard lock(mutex_);
    connections.swap(connections_);
  }
  // Stops every thread before joining any, so that pauses end together instead of one after
  // another. A before_step that still blocks holds up the join, so a test must release it first.
  for (auto& connection : connections) connection.request_stop();  // cuts scripted pauses short
  connections.clear();                                             // joins
}

std::string FakeHttpServer::base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

void FakeHttpServer::enqueue(ScriptedResponse response) {
  std::lock_guard lock(mutex_);
  queue_.push_back(std::move(response));
}

std::vector<RecordedRequest> FakeHttpServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

// Requests are recorded before they are answered, so this can return true while the client is
// still waiting for its response.
bool FakeHttpServer::wait_for_requests(std::size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return recorded_.wait_for(lock, timeout, [&] { return requests_.size() >= n; });
}

void FakeHttpServer::serve() {
  while (true) {
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;  // the listening socket was shut down
    // The lock covers the list only; handle() runs on the new thread, so a slow response does not
    // delay the next accept.
    std::lock_guard lock(mutex_);
    connections_.emplace_back([this, fd](std::stop_token stop) { handle(fd, stop); });
  }
}

ScriptedResponse FakeHttpServer::respond(const RecordedRequest& request) {
  // Called without mutex_, so a handler may use requests() or enqueue(). Parallel connections may
  // run it at the same time, so it must guard its own state.
  if (handler_) return handler_(request);
  std::lock_guard lock(mutex_);
  if (queue_.empty()) return ScriptedResponse::text(500, "no scripted response");
  auto next = std::move(queue_.front());
  queue_.pop_front();
  return next;
}

void FakeHttpServer::handle(int fd, std::stop_token stop) {
  std::string data;
  char buffer[16384];
  // Read the head.
  std::size_t head_end = std::string::npos;
  // A read may bring the start of the body along with the head; those bytes are kept in data and
  // moved to the body later.
  while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) {
      ::close(fd);
      return;
    }
    data.append(buffer, static_cast<std::size_t>(n));
  }
  RecordedRequest request;
  const std::string head = data.substr(0, head_end);
  std::size_t line_end = head.find("\r\n");
  const std::string request_line = head.substr(0, line_end);
  // The target lies between the two spaces: in "GET /a?b=1 HTTP/1.1" they are at 3 and 10, which
  // gives the six characters from position 4.
  const auto sp1 = request_line.find(' ');
  const auto sp2 = request_line.find(' ', sp1 + 1);
  request.method = request_line.substr(0, sp1);
  request.target = request_line.substr(sp1 + 1, sp2 - sp1 - 1);
  std::size_t content_length = 0;
  // line_end stands on the line break before the next header, hence the + 2. The head was cut
  // before its blank line, so the last header has no break after it and `next` becomes npos, which
  // ends the loop.
  while (line_end != std::string::npos && line_end < head.size()) {
    const std::size_t next = head.find("\r\n", line_end + 2);
    const std::string line =
        head.substr(line_end + 2, next == std::string::npos ? std::string::npos : next - line_end - 2);
    if (const auto colon = line.find(':'); colon != std::string::npos) {
      std::string value = line.substr(colon + 1);
      value.erase(0, value.find_first_not_of(' '));
      request.headers.emplace_back(line.substr(0, colon), value);
      if (fake_iequals(line.substr(0, colon), "Content-Length")) content_length = std::stoul(value);
    }
    line_end = next;
  }
  request.body = data.substr(head_end + 4);
  // Without a Content-Length the body is just what arrived with the head.
  while (request.body.size() < content_length) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    // A client that stops early is still recorded and answered, with the shorter body.
    if (n <= 0) break;
    request.body.append(buffer, static_cast<std::size_t>(n));
  }
  {
    // Recorded before respond() runs, so a handler already finds the current request in
    // requests().
    std::lock_guard lock(mutex_);
    requests_.push_back(request);
  }
  recorded_.notify_all();

  const ScriptedResponse response = respond(request);
  if (!fake_pause(stop, response.pause_before_head)) {
    ::close(fd);
    return;
  }
  std::string out = "HTTP/1.1 " + std::to_string(response.status) + " " + fake_reason(response.status) + "\r\n";
  for (const auto& [key, value] : response.headers) out += key + ": " + value + "\r\n";
  out += response.chunked ? "Transfer-Encoding: chunked\r\n" : "";
  // Tells the client not to reuse the connection; when the response is not chunked, the close is
  // also what ends the body.
  out += "Connection: close\r\n\r\n";
  bool ok = fake_write_all(fd, out);
  for (std::size_t i = 0; i < response.body.size(); ++i) {
    const auto& step = response.body[i];
    if (!ok) break;
    if (!fake_pause(stop, step.pause_before)) {
      ok = false;
      break;
    }
    // Runs on the connection's thread with i counted from 0; everything written before this step
    // has already been handed to the socket.
    if (response.before_step) response.before_step(i);
    if (response.chunked) {
      char size[32];
      // The chunk size is hexadecimal: "hello" goes out as 5, a line break, the text and another
      // line break, and 16 bytes would be announced as 10.
      std::snprintf(size, sizeof size, "%zx\r\n", step.bytes.size());
      // An empty step writes nothing, because a chunk of size zero would end the body; its pause
      // and hook still take effect.
      ok = step.bytes.empty() || fake_write_all(fd, std::string(size) + step.bytes + "\r\n");
    } else {
      ok = fake_write_all(fd, step.bytes);
    }
  }
  // Comes before the final chunk and the close, so the client does not see the response end and
  // has to close by itself.
  if (ok && response.on_peer_closed) {
    if (fake_wait_for_peer_close(fd, stop)) response.on_peer_closed();
  }
  if (response.reset_after) {
    // Lingering for zero seconds makes close() send a reset and discard unsent data. The final
    // chunk is left out as well, so the client sees a broken response.
    linger hard{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
  } else if (ok && response.chunked) {
    fake_write_all(fd, "0\r\n\r\n");
  }
  ::close(fd);
}

}  // namespace vexo::test
