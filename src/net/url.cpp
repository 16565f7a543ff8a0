/*
 * Boost.URL does the parsing and both functions turn its errors into an empty optional, copying
 * what they return out of the parsed views.
 */
#include "net/url.hpp"

#include <algorithm>
#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>
#include <cctype>

namespace vexo::net {

std::optional<UrlParts> parse_url(std::string_view url) {
  auto parsed = boost::urls::parse_absolute_uri(url);
  if (!parsed) return std::nullopt;
  UrlParts parts;
  parts.scheme = std::string(parsed->scheme());
  std::transform(parts.scheme.begin(), parts.scheme.end(), parts.scheme.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (parsed->host_type() == boost::urls::host_type::ipv6) {
    parts.host = std::string(parsed->encoded_host_address());
    parts.host_is_ipv6 = true;
  } else {
    parts.host = parsed->host();
  }
  parts.authority = std::string(parsed->encoded_host_and_port());
  return parts;
}

std::optional<std::string> resolve_url(std::string_view base, std::string_view reference) {
  auto base_url = boost::urls::parse_absolute_uri(base);
  auto ref = boost::urls::parse_uri_reference(reference);
  if (!base_url || !ref) return std::nullopt;
  boost::urls::url out;
  if (!boost::urls::resolve(*base_url, *ref, out)) return std::nullopt;
  return std::string(out.buffer());
}

}  // namespace vexo::net
