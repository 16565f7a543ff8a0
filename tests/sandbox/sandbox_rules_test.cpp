#include <gtest/gtest.h>

#include "sandbox/error.hpp"
#include "sandbox/manager.hpp"
#include "sandbox/proxy/connection.hpp"
#include "sandbox/proxy/http.hpp"
#include "sandbox/proxy/socks.hpp"
#include "sandbox/utils.hpp"
#include "support/temp_dir.hpp"

namespace vexo::sandbox {
namespace {

TEST(DomainPattern, WildcardsMatchSubdomainsOnlyAndCaseIsIgnored) {
  struct Case {
    std::string host, pattern;
    bool want;
  };
  const Case cases[] = {
      {"api.Example.COM", "*.example.com", true},
      {"a.b.example.com", "*.example.com", true},
      {"example.com", "*.example.com", false},
      {"badexample.com", "*.example.com", false},
      {"EXAMPLE.com", "example.com", true},
      {"www.example.com", "example.com", false},
      {"host.", "*.", true},
      {"host", "*.", false},
      {"a*b", "a*b", true},
      {"axb", "a*b", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(matches_domain_pattern(c.host, c.pattern), c.want) << c.host << " " << c.pattern;
}

TEST(SandboxDecision, DeniedFirstThenAllowedThenAskElseNo) {
  SandboxPolicy policy{.allowed_domains = {"*.ok.test", "both.test"}, .denied_domains = {"both.test"}};
  EXPECT_TRUE(decide_by_policy(policy, {}, "a.ok.test", 1));
  EXPECT_FALSE(decide_by_policy(policy, {}, "both.test", 1));
  EXPECT_FALSE(decide_by_policy(policy, {}, "other.test", 1));
  std::vector<std::pair<std::string, std::uint16_t>> asked;
  const AskCallback ask = [&](const NetworkRequest& request) {
    asked.emplace_back(request.host, request.port.value_or(0));
    return request.host == "yes.test";
  };
  EXPECT_TRUE(decide_by_policy(policy, ask, "yes.test", 22));
  EXPECT_FALSE(decide_by_policy(policy, ask, "no.test", 80));
  EXPECT_FALSE(decide_by_policy(policy, ask, "both.test", 80));  // rules before asking
  EXPECT_EQ(asked, (std::vector<std::pair<std::string, std::uint16_t>>{{"yes.test", 22}, {"no.test", 80}}));
}

TEST(SandboxDebug, LinesOnlyWhileVexoDebugIsSet) {
  {
    test::EnvGuard off("VEXO_DEBUG", std::nullopt);
    testing::internal::CaptureStderr();
    debug_log("quiet");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  }
  test::EnvGuard on("VEXO_DEBUG", "");
  testing::internal::CaptureStderr();
  debug_log("plain");
  debug_log("careful", "warning");
  debug_log("bad", "error-ish");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[SandboxDebug] plain\n[SandboxDebug] WARN: careful\n[SandboxDebug] ERROR: bad\n");
}

TEST(SandboxPaths, GlobHelpers) {
  EXPECT_EQ(remove_trailing_glob_suffix("/data/dir/**"), "/data/dir");
  EXPECT_EQ(remove_trailing_glob_suffix("/**"), "/");
  EXPECT_EQ(remove_trailing_glob_suffix("/a/**/b"), "/a/**/b");
  EXPECT_EQ(remove_trailing_glob_suffix("/a/*"), "/a/*");
  EXPECT_TRUE(contains_glob_chars("/a/[x]"));
  EXPECT_FALSE(contains_glob_chars("/a/b"));
}

TEST(SandboxError, DisplayTexts) {
  EXPECT_EQ(SandboxError(SandboxError::Kind::UnsupportedPlatform, "windows").message(),
            "unsupported platform: windows");
  EXPECT_EQ(SandboxError(SandboxError::Kind::InvalidDomainPattern, "*x", "bad start").message(),
            "invalid domain pattern: *x. bad start");
  EXPECT_EQ(SandboxError(SandboxError::Kind::ProxyServer, "HTTP proxy bind: busy").message(),
            "proxy server error: HTTP proxy bind: busy");
}

TEST(AddressRule, OnlyPublicAddressesAreAdmitted) {
  const std::pair<std::string, bool> cases[] = {
      {"93.184.216.34", true},
      {"127.0.0.2", false},
      {"0.0.0.0", false},
      {"10.1.2.3", false},
      {"172.16.0.1", false},
      {"172.32.0.1", true},
      {"192.168.1.1", false},
      {"100.64.0.1", false},
      {"100.128.0.1", true},
      {"169.254.1.1", false},
      {"224.0.0.1", false},
      {"255.255.255.255", false},
      {"::1", false},
      {"::", false},
      {"fc00::1", false},
      {"fd12::1", false},
      {"fe80::1", false},
      {"ff02::1", false},
      {"::ffff:127.0.0.1", false},
      {"::ffff:10.0.0.1", false},
      {"::ffff:8.8.8.8", true},
      {"2001:4860:4860::8888", true},
  };
  for (const auto& [text, want] : cases) {
    EXPECT_EQ(proxy::is_public_address(*net::tcp::IpAddress::parse(text)), want) << text;
  }
}

TEST(HttpHead, TargetsOfRequestHeads) {
  struct Case {
    std::string head;
    std::optional<proxy::HttpTarget> want;
  };
  using T = proxy::HttpTarget;
  const Case cases[] = {
      {"CONNECT a.test:8443 HTTP/1.1\r\n\r\n", T{"a.test", 8443, true}},
      {"CONNECT a.test HTTP/1.1\r\n\r\n", T{"a.test", 443, true}},
      {"CONNECT a.test:xx HTTP/1.1\r\n\r\n", T{"a.test", 443, true}},
      {"CONNECT a.test:+22 HTTP/1.1\r\n\r\n", T{"a.test", 22, true}},
      {"CONNECT [::1]:8443 HTTP/1.1\r\n\r\n", T{"::1", 8443, true}},
      {"CONNECT :80 HTTP/1.1\r\n\r\n", std::nullopt},
      {"GET https://a.test/x HTTP/1.1\r\n\r\n", T{"a.test", 443, false}},
      {"GET http://a.test/x HTTP/1.1\r\n\r\n", T{"a.test", 80, false}},
      {"GET http://u:p@ss@a.test:81/x@y HTTP/1.1\r\n\r\n", T{"a.test", 81, false}},
      {"GET http://[::1]:8080/ HTTP/1.1\r\n\r\n", T{"::1", 8080, false}},
      {"GET /x HTTP/1.1\r\nHOST:  b.test:8080 \r\n\r\n", T{"b.test", 8080, false}},
      {"GET /x HTTP/1.1\r\nHost: b.test\r\n\r\n", T{"b.test", 80, false}},
      {"connect a.test:1 HTTP/1.1\r\nHost: c.test\r\n\r\n", T{"c.test", 80, false}},
      {"GET /x HTTP/1.1\r\n\r\n", std::nullopt},
      {"GET\r\n\r\n", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.head);
    const auto got = proxy::parse_http_head(c.head);
    ASSERT_EQ(got.has_value(), c.want.has_value());
    if (!got) continue;
    EXPECT_EQ(got->host, c.want->host);
    EXPECT_EQ(got->port, c.want->port);
    EXPECT_EQ(got->tunnel, c.want->tunnel);
  }
  EXPECT_EQ(proxy::kHttpRefused.size(), 128u);
  EXPECT_EQ(proxy::kHttpTunnelEstablished.size(), 39u);
}

TEST(SocksFormat, Ipv6GroupsWithoutLeadingZerosOrShortening) {
  const auto address = net::tcp::IpAddress::parse("2001:db8::1");
  std::string joined;
  for (const auto& group : proxy::format_ipv6_groups(address->bytes)) joined += (joined.empty() ? "" : ":") + group;
  EXPECT_EQ(joined, "2001:db8:0:0:0:0:0:1");
}

TEST(SandboxManagerStart, MissingDependenciesStartNothingAndASecondStartChangesNothing) {
  NetworkOptions missing;
  missing.missing_dependencies = [] { return std::vector<std::string>{"bwrap not found", "socat not found"}; };
  SandboxManager broken(missing);
  const auto failed = broken.initialize({});
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message(), "sandbox dependency not available: bwrap not found, socat not found");
  EXPECT_FALSE(broken.http_proxy_port().has_value());

  NetworkOptions ready;
  ready.missing_dependencies = [] { return std::vector<std::string>{}; };
  SandboxManager manager(ready);
  ASSERT_TRUE(manager.initialize(SandboxPolicy{.allowed_domains = {"first.test"}}).has_value());
  const auto port = manager.http_proxy_port();
  ASSERT_TRUE(manager.initialize(SandboxPolicy{.allowed_domains = {"second.test"}}).has_value());
  EXPECT_EQ(manager.http_proxy_port(), port);
  EXPECT_TRUE(manager.decide_network_request("first.test", 443));
  EXPECT_FALSE(manager.decide_network_request("second.test", 443));

  SandboxManager external(ready);
  ASSERT_TRUE(external.initialize(SandboxPolicy{.http_proxy_port = 3999, .socks_proxy_port = 4999}).has_value());
  EXPECT_EQ(external.http_proxy_port(), 3999);
  EXPECT_EQ(external.socks_proxy_port(), 4999);
}

}  // namespace
}  // namespace vexo::sandbox
