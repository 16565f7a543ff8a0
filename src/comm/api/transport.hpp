#pragma once
// One HTTP exchange with the cloud, bounded in time and size, and the checks on where a token may go.
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "net/http_client.hpp"

namespace vexo::comm::api {

inline constexpr std::size_t kAnswerLimit = 8 * 1024 * 1024;
inline constexpr std::size_t kErrorBodyLimit = 64 * 1024;
inline constexpr std::size_t kPackageLimit = 64 * 1024 * 1024;

// Scheme, host and port of an http(s) URL (lower-cased, the default port filled in); nothing for any other.
struct Origin {
  std::string scheme;
  std::string host;
  std::string port;
  bool operator==(const Origin&) const = default;
};
std::optional<Origin> origin_of(std::string_view url);

// Why a request carrying the token may not go to this URL: not http(s), or plain http to a host other than
// this machine. Nothing when it may.
std::optional<std::string> token_refusal(std::string_view url);
// Why the token itself cannot be sent (a line break would split the header). Nothing when it can.
std::optional<std::string> token_text_refusal(std::string_view token);

// The answer once its head arrived: the body up to the limit of its kind (the 2xx limit given, 64 KiB of an
// error body, the rest of which is not read).
struct Exchange {
  net::HttpResponseHead head;
  std::string body;
  bool over_limit = false;                // a 2xx body longer than its limit
  std::optional<std::string> read_error;  // the body broke off
  bool success() const { return head.status >= 200 && head.status <= 299; }
};

// Sends the request; the failure is the transport's description when no answer head arrived.
std::expected<Exchange, std::string> exchange(const net::HttpRequest& request, std::size_t success_limit);

// "Corvanet returned <code> <phrase>: <body text>" of an answer outside 200 to 299.
std::string status_failure(const Exchange& answer);

}  // namespace vexo::comm::api
