#pragma once
// URL parsing and resolution for components that must judge an address before it is requested (Boost.URL
// underneath, never exposed).
#include <optional>
#include <string>
#include <string_view>

namespace vexo::net {

struct UrlParts {
  std::string scheme;  // lower-cased
  std::string host;    // as written, IPv6 literals without brackets; empty when the URL has none
  bool host_is_ipv6 = false;
  std::string authority;  // host and port as written (user information left out), for same-origin checks
};

// The parts of an absolute URL; nothing when the text is not one.
std::optional<UrlParts> parse_url(std::string_view url);
// The absolute URL that `reference` (a Location value, possibly relative) names from `base`.
std::optional<std::string> resolve_url(std::string_view base, std::string_view reference);

}  // namespace vexo::net
