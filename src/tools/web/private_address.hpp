#pragma once
// Which addresses the web tool may reach: never this machine, the local network or other inward and
// special-purpose ranges, whatever notation names them. The URL check judges the host as written; the
// HTTP client asks the same rule again for every address it is about to dial, which also catches names
// that resolve inward (DNS rebinding included).
#include <functional>
#include <optional>
#include <string_view>

#include "net/tcp.hpp"

namespace vexo::tools::web_tool {

// True for an address the tool must not reach.
using AddressRefusal = std::function<bool(const net::tcp::IpAddress&)>;

// The fixed rule: loopback, unspecified, private, link-local, shared, benchmarking, multicast and reserved
// IPv4 ranges; IPv6 loopback, unspecified, unique-local, link-local, site-local and multicast; IPv6 forms
// that carry an IPv4 address (mapped, compatible, NAT64, 6to4) judged as that IPv4 address.
bool is_private_address(const net::tcp::IpAddress& address);

// A host written as an IPv4 address in any notation the resolver accepts (dotted with one to four parts,
// each decimal, octal with a leading 0 or hexadecimal with 0x: "2130706433", "0x7f.0.0.1", "127.1").
std::optional<net::tcp::IpAddress> parse_ipv4_any_notation(std::string_view host);

// True when the URL's host is "localhost" (any case) or an address literal the rule refuses. A URL that
// does not parse is not refused here (the request then fails on its own).
bool is_refused_url(std::string_view url, const AddressRefusal& refuse);
// is_refused_url under the fixed rule.
bool is_private_url(std::string_view url);

}  // namespace vexo::tools::web_tool
