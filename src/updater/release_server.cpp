/*
 * Chooses the release base address and builds the requests that go to it. release_request is the
 * gate: the address has to pass check_release_address and the user agent a control-character test
 * before any request is filled in, so a caller gets either a complete request or an UpdateError.
 */
#include "updater/release_server.hpp"

#include "platform/env.hpp"

namespace vexo::updater {

namespace {

constexpr std::string_view RELEASE_BASE_URL = VEXO_RELEASE_BASE_URL;

// The host of an http(s) address: between "//" and the first "/", "?" or "#", without user info and port.
std::string_view address_host(std::string_view url) {
  const auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return {};
  std::string_view rest = url.substr(scheme_end + 3);
  // The path, query and fragment are cut off first, so that an "@" or ":" in them cannot be taken
  // for part of the host.
  rest = rest.substr(0, rest.find_first_of("/?#"));
  // User info ends at the last "@": "localhost@other:80" gives "other", not "localhost".
  if (const auto at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
  // A bracketed IPv6 host keeps its brackets, and its colons are not read as a port: "[::1]:8080"
  // gives "[::1]". Without a closing bracket, npos + 1 wraps to 0 and the host is empty.
  if (rest.starts_with('[')) return rest.substr(0, rest.find(']') + 1);
  return rest.substr(0, rest.find(':'));
}

bool is_loopback_host(std::string_view host) {
  if (host == "localhost" || host == "[::1]") return true;
  if (!host.starts_with("127.")) return false;
  int dots = 0;
  // Digits and dots alone are accepted, so a DNS name that merely starts with "127." is not taken
  // for loopback.
  for (const char c : host) {
    if (c == '.') {
      ++dots;
    } else if (c < '0' || c > '9') {
      return false;
    }
  }
  return dots == 3;
}

bool has_control_character(std::string_view text) {
  for (const unsigned char c : text) {
    if ((c < 0x20 && c != '\t') || c == 0x7f) return true;
  }
  return false;
}

}  // namespace

ReleaseServer release_server() {
  auto overridden = platform::env::var("VEXO_RELEASE_URL");
  // An override that is set but empty counts as not set.
  std::string base = overridden && !overridden->empty() ? *overridden : std::string(RELEASE_BASE_URL);
  while (base.ends_with('/')) base.pop_back();
  return ReleaseServer{std::move(base)};
}

std::expected<void, UpdateError> check_release_address(std::string_view url) {
  if (url.starts_with("https://")) return {};
  if (url.starts_with("http://") && is_loopback_host(address_host(url))) return {};
  return std::unexpected(UpdateError::other("refusing release address without https: " + std::string(url)));
}

std::expected<net::HttpRequest, UpdateError> release_request(std::string url, std::string_view user_agent,
                                                             std::chrono::seconds time_limit) {
  if (auto allowed = check_release_address(url); !allowed) return std::unexpected(allowed.error());
  if (has_control_character(user_agent)) return std::unexpected(UpdateError::http("invalid User-Agent header value"));
  net::HttpRequest request;
  request.url = std::move(url);
  request.headers.push_back({"User-Agent", std::string(user_agent)});
  request.connect_timeout = time_limit;
  request.idle_timeout = time_limit;
  request.total_timeout = time_limit;
  request.follow_redirects = true;
  request.https_redirects_only = true;
  return request;
}

UpdateError http_failure(const net::HttpError& error) { return UpdateError::http(error.message); }

bool is_success_status(int status) { return status >= 200 && status <= 299; }

}  // namespace vexo::updater
