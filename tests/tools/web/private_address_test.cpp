/*
 * Checks the two judgements that keep requests away from internal networks: is_private_url on
 * whole URLs and parse_ipv4_any_notation on bare hosts. Both tests are tables of input and
 * expected answer, and the input is printed when a row fails.
 */
#include "tools/web/private_address.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vexo::tools::web_tool {
namespace {

TEST(PrivateAddressTest, UrlsAreJudgedByTheirOwnHostInEveryNotation) {
  struct Case {
    std::string url;
    bool refused;
  };
  const std::vector<Case> cases = {
      {"http://LOCALHOST:8080/x", true},
      {"http://localhost./", true},
      {"http://127.1.2.3/", true},
      {"http://10.0.0.5/", true},
      {"http://172.31.255.1/", true},
      {"http://192.168.1.1/", true},
      {"http://169.254.169.254/latest/meta-data", true},
      {"http://[::1]/", true},
      {"http://0.0.0.0/", true},
      {"http://2130706433/", true},
      {"http://0x7f.0.0.1/", true},
      {"http://0177.0.0.1/", true},
      {"http://127.1/", true},
      {"http://[::ffff:10.0.0.1]/", true},
      {"http://[::ffff:7f00:1]/", true},
      {"http://[::10.0.0.1]/", true},
      {"http://[64:ff9b::a00:1]/", true},
      {"http://[2002:c0a8:101::1]/", true},
      {"http://[fc00::1]/", true},
      {"http://[fd12:3456::1]/", true},
      {"http://[fe80::1]/", true},
      {"http://[fec0::1]/", true},
      {"http://[ff02::1]/", true},
      {"http://[::]/", true},
      {"http://100.64.0.1/", true},
      {"http://100.127.255.255/", true},
      {"http://198.18.0.1/", true},
      {"http://198.19.255.255/", true},
      {"http://224.0.0.1/", true},
      {"http://239.255.255.250/", true},
      {"http://240.0.0.1/", true},
      {"http://255.255.255.255/", true},
      {"http://user:pw@127.0.0.1:9/", true},
      {"http://172.15.0.1/", false},
      {"http://172.32.0.1/", false},
      {"http://172.200.1.1/", false},
      {"http://172.2.3.4/", false},
      {"http://100.128.0.1/", false},
      {"http://198.20.0.1/", false},
      {"http://8.8.8.8/", false},
      {"http://[2001:db8::1]/", false},
      {"http://[64:ff9b::808:808]/", false},
      {"http://[2002:808:808::1]/", false},
      {"https://example.com/?next=http://localhost/", false},
      {"http://example.com/", false},
      {"http://256.0.0.1/", false},   // not an address: a name, judged when it is dialled
      {"file:///etc/passwd", false},  // no host; the client refuses the scheme
      {"ftp://example.com/x", false},
      {"not a url", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_private_url(c.url), c.refused) << c.url;
}

TEST(PrivateAddressTest, AnyIpv4NotationParsesLikeTheResolver) {
  struct Case {
    std::string host;
    std::optional<net::tcp::IpAddress> address;
  };
  using net::tcp::IpAddress;
  // The last part fills all the bytes left over: in 10.0.258 it covers two, and 258 = 1 * 256 + 2
  // gives 10.0.1.2. A leading 0 means octal, so 010 is 8 and 09 is invalid. 4294967296 is 2^32,
  // one past the largest address, and a part before the last may not exceed 255.
  const std::vector<Case> cases = {
      {"1.2.3.4", IpAddress::v4(1, 2, 3, 4)},
      {"2130706433", IpAddress::v4(127, 0, 0, 1)},
      {"0x7F000001", IpAddress::v4(127, 0, 0, 1)},
      {"10.1", IpAddress::v4(10, 0, 0, 1)},
      {"10.0.258", IpAddress::v4(10, 0, 1, 2)},
      {"010.0.0.1", IpAddress::v4(8, 0, 0, 1)},
      {"4294967295", IpAddress::v4(255, 255, 255, 255)},
      {"4294967296", std::nullopt},
      {"1.2.3.4.5", std::nullopt},
      {"1.256.3.4", std::nullopt},
      {"09.1.1.1", std::nullopt},
      {"1..2", std::nullopt},
      {"example.com", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_ipv4_any_notation(c.host), c.address) << c.host;
}

}  // namespace
}  // namespace vexo::tools::web_tool
