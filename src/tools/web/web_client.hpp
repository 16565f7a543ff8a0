#pragma once
// The web tool's HTTP client, shared by fetch, sanitize and search: a 30-second limit per request, a
// desktop-browser user agent, redirects followed by hand (at most 10) so that every hop passes the address
// rule, and a cap on the body it reads.
#include <chrono>
#include <cstddef>
#include <expected>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "net/http_client.hpp"
#include "tools/web/private_address.hpp"

namespace vexo::tools::web_tool {

inline constexpr std::string_view kUserAgent =
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/131.0.0.0 "
    "Safari/537.36";
inline constexpr std::size_t kMaxBodyBytes = 10 * 1024 * 1024;
inline constexpr int kMaxRedirects = 10;

struct WebClientOptions {
  std::chrono::milliseconds timeout{std::chrono::seconds(30)};  // the whole exchange, redirects included
  AddressRefusal refuse_address = is_private_address;
  std::vector<std::string> resolve;  // "host:port:address" answers instead of name resolution (tests)
  std::size_t max_body = kMaxBodyBytes;
};

struct WebRequest {
  std::string method = "GET";
  std::string url;
  std::vector<net::HttpHeader> headers;
  std::optional<std::string> body;
};

struct WebResponse {
  int status = 0;
  std::string content_type;  // empty when absent or not visible text
  std::string body;          // the bytes as received
  // The body as UTF-8, decoded by the charset the Content-Type names (UTF-8 when none or unknown).
  std::string text() const;
};

struct WebError {
  enum class Kind {
    Refused,  // the URL, a redirect target or a dialled address is private
    Request,  // no answer: transport failure, time-out, bad URL or scheme, too many redirects
    Body,     // the answer came but its body could not be read (too large, broken off)
  };
  Kind kind = Kind::Request;
  std::string message;  // the client's text; never holds the request URL
};

class WebClient {
 public:
  explicit WebClient(WebClientOptions options = {});

  // True when the URL must not be requested at all.
  bool refuses_url(std::string_view url) const;
  // Sends the request and follows redirects: 301/302 turn a POST (and 303 anything but HEAD) into a bodiless
  // GET; another host gets no Authorization or Cookie header.
  std::expected<WebResponse, WebError> send(WebRequest request, std::stop_token stop = {}) const;

 private:
  WebClientOptions options_;
};

}  // namespace vexo::tools::web_tool
