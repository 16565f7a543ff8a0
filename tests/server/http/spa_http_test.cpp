// The web UI answer and compression served over the real transport, GET against HEAD.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "net/http_client.hpp"
#include "net/http_server.hpp"
#include "server/http/compression.hpp"
#include "server/http/spa.hpp"

namespace vexo::server {
// The same declaration is repeated in spa_test.cpp, so a change of signature has to be made in
// both places.
std::span<const common::embedded::File> test_web_ui_files();
}  // namespace vexo::server

namespace vexo::server::spa {
namespace {

// Serves the table the way the router's fallback does: the answer, then compression.
class SpaHttpServer {
 public:
  explicit SpaHttpServer(std::span<const common::embedded::File> files) : table_(files) {
    // The handler captures this and reads table_ on each request, so the object has to stay at its
    // address while the server runs.
    auto started = net::HttpServer::start({}, [this](const net::ServerRequest& request) -> net::HandlerResult {
      auto answer = serve_spa(request.target, table_);
      // This must come before the response is assembled, because compression may replace the body
      // and add headers, and both are moved out of the answer below.
      compress_answer(answer, request.header("Accept-Encoding"));
      // The handler does not look at the method. It builds the full body for HEAD as well, and the
      // transport is expected to drop it.
      net::ServerResponse response{answer.status, {}, std::move(answer.body)};
      if (!answer.content_type.empty()) response.headers.push_back({"Content-Type", answer.content_type});
      for (auto& h : answer.headers) response.headers.push_back({std::move(h.name), std::move(h.value)});
      return response;
    });
    // An ASSERT macro returns from the function, which a constructor does not allow, so this is an
    // EXPECT.
    EXPECT_TRUE(started.has_value());
    if (started) server_ = std::move(*started);
  }
  std::string url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(server_->port()) + std::string(path);
  }

 private:
  // Members are destroyed in reverse order, so the server goes first and the table its handler
  // reads goes after it.
  AssetTable table_;
  std::unique_ptr<net::HttpServer> server_;
};

net::HttpResponse call(const SpaHttpServer& server, std::string method, std::string_view path) {
  net::HttpRequest request;
  request.method = std::move(method);
  request.url = server.url(path);
  request.headers = {{"Accept-Encoding", "gzip"}};
  request.connect_timeout = std::chrono::seconds(5);
  request.total_timeout = std::chrono::seconds(10);
  auto response = net::fetch(request);
  // error() may be read only when there is no value, hence the conditional around the message.
  EXPECT_TRUE(response.has_value()) << (response ? "" : response.error().message);
  return response ? *response : net::HttpResponse{};
}

TEST(SpaHttp, HeadGetsTheStatusAndHeadersOfGetWithoutABody) {
  const SpaHttpServer ui(test_web_ui_files());
  const SpaHttpServer unbuilt({});
  struct Case {
    const SpaHttpServer* server;
    std::string_view path;
    int status;
  };
  const Case cases[] = {
      {&ui, "/settings", 200},                       // the shell, compressed (36 bytes)
      {&ui, "/_app/immutable/entry/start.js", 200},  // under 32 bytes: sent as it is
      {&unbuilt, "/", 404},
  };
  for (const auto& c : cases) {
    const auto get = call(*c.server, "GET", c.path);
    const auto head = call(*c.server, "HEAD", c.path);
    EXPECT_EQ(get.head.status, c.status) << c.path;
    EXPECT_EQ(head.head.status, c.status) << c.path;
    EXPECT_FALSE(get.body.empty()) << c.path;
    EXPECT_TRUE(head.body.empty()) << c.path;
    // A header missing from both answers compares equal, which is how the uncompressed script
    // passes for Content-Encoding. Content-Length on HEAD must state the size of the body GET
    // would send.
    for (const std::string_view name :
         {"Content-Type", "Cache-Control", "Content-Encoding", "Vary", "Content-Length"}) {
      EXPECT_EQ(head.head.header(name), get.head.header(name)) << c.path << " " << name;
    }
  }
  // The loop above would also pass if neither method were compressed, so the actual values are
  // pinned here.
  const auto shell = call(ui, "HEAD", "/settings");
  EXPECT_EQ(shell.head.header("Content-Encoding"), "gzip");
  EXPECT_EQ(shell.head.header("Cache-Control"), "no-cache");
  // The text has 18 bytes, below the compression limit, so it arrives plain and can be compared
  // directly.
  EXPECT_EQ(call(unbuilt, "GET", "/").body, "frontend not built");
}

}  // namespace
}  // namespace vexo::server::spa
