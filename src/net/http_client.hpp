#pragma once
// The one HTTP(S) client of the project (libcurl underneath, never exposed). Bodies stream to a callback
// chunk by chunk; every call has a connect timeout and an idle-read timeout and stops promptly when its
// stop token is triggered.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "net/tcp.hpp"

namespace vexo::net {

struct HttpHeader {
  std::string name;
  std::string value;
};

// Header names (and other protocol tokens) compared without regard to ASCII case.
bool ascii_iequals(std::string_view a, std::string_view b);
// The value of the first header of that name, if any.
std::optional<std::string> find_header(const std::vector<HttpHeader>& headers, std::string_view name);

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::vector<HttpHeader> headers;
  std::string body;
  std::chrono::milliseconds connect_timeout{std::chrono::seconds(30)};
  // The stream fails when no byte arrives for this long.
  std::chrono::milliseconds idle_timeout{std::chrono::seconds(300)};
  // Limit for the whole exchange, when set.
  std::optional<std::chrono::milliseconds> total_timeout;
  bool follow_redirects = false;
  // The schemes the client may use ("http,https"), for the request and the redirects it follows.
  std::string protocols = "http,https";
  // Asked for every address the client is about to connect to; true refuses it and the call fails with
  // AddressRefused. Setting it also ignores proxies named by the environment, which would hide the peer.
  std::function<bool(const tcp::IpAddress&)> refuse_address;
  // "host:port:address" entries answered instead of name resolution.
  std::vector<std::string> resolve;
  // When following redirects, follow only those to https addresses.
  bool https_redirects_only = false;
};

// Status line and headers of the final response.
struct HttpResponseHead {
  int status = 0;
  std::vector<HttpHeader> headers;
  // The first header of that name (case-insensitive), if any.
  std::optional<std::string> header(std::string_view name) const;
};

struct HttpResponse {
  HttpResponseHead head;
  std::string body;
};

struct HttpError {
  enum class Kind { Connect, Timeout, IdleTimeout, Cancelled, Aborted, TooLarge, AddressRefused, Other };
  Kind kind = Kind::Other;
  std::string message;
};

// Called once with the response head before the first body chunk (also for an empty body); return false to stop.
using HeadHandler = std::function<bool(const HttpResponseHead&)>;
// Called with each body chunk as it arrives; return false to stop (the call then fails with Aborted).
using ChunkHandler = std::function<bool(std::string_view)>;

// Sends the request and streams the response body into on_chunk. Any status is a success here; the caller
// decides what a status means.
std::expected<HttpResponseHead, HttpError> stream(const HttpRequest& request, const HeadHandler& on_head,
                                                  const ChunkHandler& on_chunk, std::stop_token stop = {});

// Sends the request and collects the whole body (at most max_body bytes, else TooLarge).
std::expected<HttpResponse, HttpError> fetch(const HttpRequest& request, std::stop_token stop = {},
                                             std::size_t max_body = 64 * 1024 * 1024);

}  // namespace vexo::net
