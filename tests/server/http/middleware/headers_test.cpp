/*
 * Checks the fixed response headers, the Host check, the reduction of absolute-form request
 * targets to a path, and the escaping in JSON error bodies. The functions are called directly,
 * without a server: the header functions edit a list in place, while check_host returns a refusal
 * or nothing. Ports are passed in as plain numbers, so the host cases need no listening socket.
 */
#include "server/http/middleware/headers.hpp"

#include <gtest/gtest.h>

#include "server/http/middleware/host_check.hpp"

namespace vexo::server::middleware {
namespace {

TEST(ResponseHeadersTest, FixedValuesReplaceWhatTheHandlerSetAndLeaveOtherHeaders) {
  // Two spellings of Cache-Control and a mixed-case X-Frame-Options are planted to show that
  // replacing ignores case and removes duplicates.
  HeaderList response = {{"Content-Type", "application/json"},
                         {"Cache-Control", "max-age=3600"},
                         {"cache-control", "public"},
                         {"X-Frame-Options", "SAMEORIGIN"},
                         {"vary", "accept-encoding"}};
  no_cache_headers(response);
  security_headers(response);

  // Five headers go in, three of them are replaced, and nine fixed ones are set: 5 - 3 + 9 = 11,
  // of which content-type and vary are the two survivors.
  EXPECT_EQ(response.size(), 2u + 9u);
  EXPECT_EQ(find_header(response, "content-type"), "application/json");
  EXPECT_EQ(find_header(response, "vary"), "accept-encoding");
  const std::pair<const char*, const char*> expected[] = {
      {"cache-control", "no-store, no-cache, must-revalidate, private"},
      {"pragma", "no-cache"},
      {"content-security-policy", "default-src 'none'; frame-ancestors 'none'"},
      {"x-frame-options", "DENY"},
      {"x-content-type-options", "nosniff"},
      {"x-xss-protection", "1; mode=block"},
      {"referrer-policy", "strict-origin-when-cross-origin"},
      {"strict-transport-security", "max-age=31536000; includeSubDomains; preload"},
      {"permissions-policy",
       "accelerometer=(), camera=(self), geolocation=(), gyroscope=(), magnetometer=(), microphone=(self), "
       "payment=(), usb=()"},
  };
  for (const auto& [name, value] : expected) {
    SCOPED_TRACE(name);
    int count = 0;
    // find_header yields a single value, so a leftover duplicate would go unnoticed without this
    // count.
    for (const auto& h : response) count += header_name_equals(h.name, name) ? 1 : 0;
    EXPECT_EQ(count, 1);
    EXPECT_EQ(find_header(response, name), value);
  }
}

// The name is compared without regard to case, but the port must be written exactly: "027895"
// fails although it is numerically equal. A Host without a port passes when the bound port is 80.
TEST(HostCheckTest, OnlyLoopbackNamesWithTheBoundPortPass) {
  struct Case {
    std::optional<std::string_view> host;
    std::uint16_t port;
    bool passes;
  };
  const Case cases[] = {
      {"localhost:27895", 27895, true},
      {"LocalHost:27895", 27895, true},
      {"127.0.0.1:27895", 27895, true},
      {"[::1]:27895", 27895, true},
      {"127.0.0.1:8080", 8080, true},
      {"localhost:8080", 27895, false},  // another port: another server's name
      {"localhost", 27895, false},
      {"localhost", 80, true},  // browsers leave out the default port
      {"localhost:80", 80, true},
      {"evil.example:27895", 27895, false},  // a rebound name resolving to 127.0.0.1
      {"localhost.evil.example:27895", 27895, false},
      {"localhost:27895.evil.example", 27895, false},
      {"localhost.:27895", 27895, false},
      {"127.0.0.2:27895", 27895, false},
      {"[::1]", 27895, false},
      {"localhost:027895", 27895, false},
      {"", 27895, false},
      {std::nullopt, 27895, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host.value_or("<none>"));
    const auto refused = check_host(c.host, false, "/health", c.port);
    // An empty result means the host was accepted, hence the negation.
    EXPECT_EQ(!refused.has_value(), c.passes);
    if (refused) {
      EXPECT_EQ(refused->status, 403);
      EXPECT_EQ(refused->body, R"({"error":"invalid host header"})");
    }
  }
}

TEST(HostCheckTest, AnAbsoluteFormTargetIsRoutedByItsPathAndOtherTargetsStayAsTheyAre) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"http://localhost:27895/health?x=1", "/health?x=1"},
      {"HTTP://127.0.0.1:27895", "/"},
      {"http://localhost:27895?q", "/?q"},
      {"/api/v1/chats?next=http://evil.example/", "/api/v1/chats?next=http://evil.example/"},
      {"*", "*"},
  };
  for (const auto& [target, routed] : cases) EXPECT_EQ(routed_target(target), routed) << target;
  // User info stays in the authority, so the value is not a bare host and port.
  EXPECT_EQ(parse_absolute_form("http://user@localhost:27895/x")->authority, "user@localhost:27895");
  // A URI scheme has to begin with a letter.
  EXPECT_FALSE(parse_absolute_form("1http://localhost/x"));
}

TEST(AnswerTest, JsonErrorEscapesTheMessage) {
  // The input ends in a real newline; the raw string expects it as a backslash followed by n.
  EXPECT_EQ(json_error(500, "bad \"quote\"\n").body, R"({"error":"bad \"quote\"\n"})");
}

}  // namespace
}  // namespace vexo::server::middleware
