#pragma once
// Where releases come from and how the updater talks to that server. Update authenticity rests on TLS to the
// release host: addresses must be https (plain http only to a loopback host, which tests use), redirects
// are followed only to https addresses, and every release file is checked against the release's SHA-256 list.
#include <chrono>
#include <expected>
#include <string>
#include <string_view>

#include "net/http_client.hpp"
#include "updater/update_error.hpp"

namespace vexo::updater {

struct ReleaseServer {
  std::string base_url;  // no trailing slash; files lie at <base>/version.json and <base>/<version>/<file>
};

// The build's release server (RELEASE_BASE_URL, fixed at build time), or the address in VEXO_RELEASE_URL when that is
// set (tests point it at a local fake).
ReleaseServer release_server();

// Refuses an address the updater must not fetch from: anything but https, except plain http to a loopback
// host (127.0.0.0/8, localhost, [::1]).
std::expected<void, UpdateError> check_release_address(std::string_view url);

// A GET of the address with the user agent and an overall time limit, redirects only to https; refused
// addresses fail as above.
std::expected<net::HttpRequest, UpdateError> release_request(std::string url, std::string_view user_agent,
                                                             std::chrono::seconds time_limit);

// The HTTP client's failure as an UpdateError::Http.
UpdateError http_failure(const net::HttpError& error);

// Whether a status is a success (200-299).
bool is_success_status(int status);

}  // namespace vexo::updater
