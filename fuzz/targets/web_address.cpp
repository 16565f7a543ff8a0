// Addresses the model asks the web tool to fetch: the URL judged by the private-address rule, its host read
// as an IPv4 address in any notation, and a redirect target resolved against it.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "entry_point.hpp"
#include "net/url.hpp"
#include "tools/web/private_address.hpp"

extern "C" int VEXO_FUZZ_ENTRY_POINT(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto split = input.find('\n');
  const std::string_view url = input.substr(0, split);
  (void)vexo::tools::web_tool::is_private_url(url);
  (void)vexo::tools::web_tool::parse_ipv4_any_notation(url);
  if (split != std::string_view::npos) (void)vexo::net::resolve_url(url, input.substr(split + 1));
  return 0;
}
