/*
 * Decides whether an address, or the host written in a URL, points inward. is_refused_url turns an
 * address literal into an IpAddress and asks the rule it was given; is_private_url passes
 * is_private_address as that rule. is_private_address reduces IPv6 forms that carry an IPv4
 * address to that address, so one table serves them all. No name is resolved here, and no state is
 * kept between calls.
 */
#include "tools/web/private_address.hpp"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "net/http_client.hpp"
#include "net/url.hpp"

namespace vexo::tools::web_tool {

namespace {

using net::tcp::IpAddress;

// The bits of base past the prefix must be zero: refused_v4 compares the masked address with base
// as it stands, so a stray low bit would keep the range from ever matching.
struct Ipv4Range {
  std::uint32_t base;
  int prefix;
};

constexpr std::uint32_t v4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
  return (std::uint32_t{a} << 24) | (std::uint32_t{b} << 16) | (std::uint32_t{c} << 8) | std::uint32_t{d};
}

constexpr std::array<Ipv4Range, 10> kRefusedV4{{
    {v4(0, 0, 0, 0), 8},       // "this network"
    {v4(10, 0, 0, 0), 8},      // private
    {v4(100, 64, 0, 0), 10},   // shared address space (carrier-grade NAT)
    {v4(127, 0, 0, 0), 8},     // loopback
    {v4(169, 254, 0, 0), 16},  // link-local (cloud metadata services live here)
    {v4(172, 16, 0, 0), 12},   // private
    {v4(192, 168, 0, 0), 16},  // private
    {v4(198, 18, 0, 0), 15},   // benchmarking
    {v4(224, 0, 0, 0), 4},     // multicast
    {v4(240, 0, 0, 0), 4},     // reserved, broadcast included
}};

bool refused_v4(std::uint32_t address) {
  for (const auto& range : kRefusedV4) {
    const std::uint32_t mask = ~std::uint32_t{0} << (32 - range.prefix);
    if ((address & mask) == range.base) return true;
  }
  return false;
}

std::uint32_t v4_at(const std::array<std::uint8_t, 16>& bytes, std::size_t offset) {
  return v4(bytes[offset], bytes[offset + 1], bytes[offset + 2], bytes[offset + 3]);
}

// Tests the half-open range from "from" up to, but not including, "to".
bool all_zero(const std::array<std::uint8_t, 16>& bytes, std::size_t from, std::size_t to) {
  for (std::size_t i = from; i < to; ++i) {
    if (bytes[i] != 0) return false;
  }
  return true;
}

// One part of a dotted IPv4 notation: decimal, octal (leading 0) or hexadecimal (0x).
std::optional<std::uint64_t> parse_part(std::string_view part) {
  if (part.empty()) return std::nullopt;
  int base = 10;
  // The length test keeps a lone "0" as decimal zero.
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    base = 16;
    part.remove_prefix(2);
  } else if (part.size() >= 2 && part[0] == '0') {
    base = 8;
    part.remove_prefix(1);
  }
  std::uint64_t value = 0;
  for (const char c : part) {
    int digit = -1;
    if (c >= '0' && c <= '9') digit = c - '0';
    if (base == 16 && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    if (base == 16 && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    // An 8 or 9 in an octal part fails here, so a host with the part "08" is not read as an IPv4
    // address.
    if (digit < 0 || digit >= base) return std::nullopt;
    value = value * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(digit);
    // Checked after each digit, so the 64-bit product cannot overflow however long the part is.
    if (value > 0xFFFFFFFFull) return std::nullopt;
  }
  return value;
}

}  // namespace

bool is_private_address(const IpAddress& address) {
  const auto& b = address.bytes;
  if (!address.v6) return refused_v4(v4_at(b, 0));
  // IPv4-compatible (::a.b.c.d, which also covers :: and ::1) and IPv4-mapped (::ffff:a.b.c.d).
  if (all_zero(b, 0, 12)) return refused_v4(v4_at(b, 12));
  if (all_zero(b, 0, 10) && b[10] == 0xFF && b[11] == 0xFF) return refused_v4(v4_at(b, 12));
  // NAT64 (64:ff9b::/96) and 6to4 (2002::/16) carry an IPv4 address.
  if (b[0] == 0x00 && b[1] == 0x64 && b[2] == 0xFF && b[3] == 0x9B && all_zero(b, 4, 12)) {
    return refused_v4(v4_at(b, 12));
  }
  // In 6to4 the IPv4 address follows the 16-bit prefix: 2002:7f00:1:: gives the bytes 127, 0, 0, 1
  // and is refused.
  if (b[0] == 0x20 && b[1] == 0x02) return refused_v4(v4_at(b, 2));
  if ((b[0] & 0xFE) == 0xFC) return true;                  // unique-local fc00::/7
  if (b[0] == 0xFE && (b[1] & 0xC0) == 0x80) return true;  // link-local fe80::/10
  if (b[0] == 0xFE && (b[1] & 0xC0) == 0xC0) return true;  // site-local fec0::/10
  if (b[0] == 0xFF) return true;                           // multicast ff00::/8
  return false;
}

std::optional<IpAddress> parse_ipv4_any_notation(std::string_view host) {
  std::vector<std::uint64_t> parts;
  std::size_t start = 0;
  while (true) {
    const auto dot = host.find('.', start);
    const auto value =
        parse_part(host.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (!value) return std::nullopt;
    parts.push_back(*value);
    if (parts.size() > 4) return std::nullopt;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  // Every part but the last is one byte; the last fills the bytes that remain.
  std::uint64_t address = 0;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    if (parts[i] > 0xFF) return std::nullopt;
    // The first part lands in the top byte: "127.1" puts 127 at shift 24, and the 1 then fills the
    // lower 24 bits, giving 127.0.0.1.
    address |= parts[i] << (8 * (3 - i));
  }
  const std::size_t remaining_bits = 8 * (5 - parts.size());
  if (remaining_bits < 32 && parts.back() >= (std::uint64_t{1} << remaining_bits)) return std::nullopt;
  address |= parts.back();
  return IpAddress::v4(static_cast<std::uint8_t>(address >> 24), static_cast<std::uint8_t>(address >> 16),
                       static_cast<std::uint8_t>(address >> 8), static_cast<std::uint8_t>(address));
}

bool is_refused_url(std::string_view url, const AddressRefusal& refuse) {
  const auto parts = net::parse_url(url);
  if (!parts) return false;
  if (parts->host_is_ipv6) {
    auto literal = std::string_view(parts->host);
    // A zone names a network interface and is not part of the address, so it is cut off before
    // parsing.
    if (const auto zone = literal.find('%'); zone != std::string_view::npos) literal = literal.substr(0, zone);
    const auto address = IpAddress::parse(literal);
    // An IPv6 literal that cannot be read is refused, unlike a URL that does not parse.
    return !address || refuse(*address);
  }
  std::string_view host = parts->host;
  // Without this, "localhost." and "127.0.0.1." would match neither test below.
  if (!host.empty() && host.back() == '.') host.remove_suffix(1);
  if (net::ascii_iequals(host, "localhost")) return true;
  if (const auto address = parse_ipv4_any_notation(host)) return refuse(*address);
  return false;
}

bool is_private_url(std::string_view url) { return is_refused_url(url, is_private_address); }

}  // namespace vexo::tools::web_tool
