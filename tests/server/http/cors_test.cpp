/*
 * Checks which browser origins a CORS policy admits and which headers it writes. cors_layer builds
 * the policy from a port and a development flag, and its default admits the origins of port 27895
 * with development off. apply edits the headers of an existing response, while preflight builds a
 * complete answer. An origin that is refused or absent costs the response its
 * access-control-allow-origin header; the other CORS headers checked here are still sent.
 */
#include "server/http/cors.hpp"

#include <gtest/gtest.h>

namespace vexo::server {
namespace {

using middleware::find_header;
using middleware::HeaderList;

TEST(CorsPolicyTest, AdmitsOnlyTheServersOwnOriginsUnlessDevelopmentIsOn) {
  struct Case {
    const char* origin;
    bool by_default;
    bool in_development;
  };
  // Origins are matched as exact text, so a trailing slash, capitals or https is enough for a
  // refusal even in development. Development adds ports 5173 and 4173 on both loopback names, not
  // loopback in general: port 3000 stays refused.
  const Case cases[] = {
      {"http://localhost:27895", true, true},
      {"http://127.0.0.1:27895", true, true},
      {"http://localhost:5173", false, true},
      {"http://127.0.0.1:5173", false, true},
      {"http://localhost:4173", false, true},
      {"http://127.0.0.1:4173", false, true},
      {"http://localhost:3000", false, false},
      {"http://localhost:27895/", false, false},
      {"HTTP://LOCALHOST:27895", false, false},
      {"https://localhost:27895", false, false},
      {"null", false, false},
      {"", false, false},
  };
  const CorsPolicy standard = cors_layer();
  const CorsPolicy development = cors_layer({27895, true});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.origin);
    EXPECT_EQ(standard.origin_allowed(c.origin), c.by_default);
    EXPECT_EQ(development.origin_allowed(c.origin), c.in_development);
    HeaderList response;
    standard.apply(response, c.origin);
    // A refused origin must get no header at all; its absence is what makes the browser withhold
    // the response from the page.
    EXPECT_EQ(find_header(response, "access-control-allow-origin").has_value(), c.by_default);
  }
  // The own origin follows the bound port.
  EXPECT_TRUE(cors_layer({8123, false}).origin_allowed("http://localhost:8123"));
  // A different port replaces 27895 instead of adding to it.
  EXPECT_FALSE(cors_layer({8123, false}).origin_allowed("http://localhost:27895"));
}

TEST(CorsPolicyTest, ResponsesKeepTheirVaryAndLoseForeignAllowOrigin) {
  const CorsPolicy policy = cors_layer();
  // The "*" would admit the refused origin if it survived, so apply has to remove it even though
  // its name is written in capitals here.
  HeaderList response = {
      {"Vary", "accept-encoding"}, {"Access-Control-Allow-Origin", "*"}, {"access-control-allow-credentials", "false"}};
  policy.apply(response, "http://localhost:3000");
  // Order is compared as well: the existing Vary stays first, and the policy's own follows as a
  // separate field instead of being merged into it.
  const HeaderList expected = {
      {"Vary", "accept-encoding"}, {"access-control-allow-credentials", "true"}, {"vary", std::string(kCorsVary)}};
  EXPECT_EQ(response, expected);

  HeaderList allowed = {{"access-control-allow-origin", "*"}};
  policy.apply(allowed, "http://127.0.0.1:27895");
  EXPECT_EQ(find_header(allowed, "access-control-allow-origin"), "http://127.0.0.1:27895");
  // The three are the allowed origin, credentials and vary; a leftover "*" entry would make four.
  EXPECT_EQ(allowed.size(), 3u);
}

TEST(CorsPolicyTest, PreflightIsAnsweredWithMethodsAndHeadersWhateverTheOrigin) {
  const CorsPolicy policy = cors_layer({27895, true});
  const auto allowed = policy.preflight("http://127.0.0.1:4173");
  EXPECT_EQ(allowed.status, 200);
  EXPECT_TRUE(allowed.body.empty());
  EXPECT_EQ(find_header(allowed.headers, "access-control-allow-origin"), "http://127.0.0.1:4173");
  EXPECT_EQ(find_header(allowed.headers, "access-control-allow-credentials"), "true");
  // Written out in full, so a change to the list itself fails here; the check at the end of this
  // test uses the constant and would follow such a change.
  EXPECT_EQ(find_header(allowed.headers, "access-control-allow-methods"), "GET,POST,PUT,DELETE,OPTIONS,PATCH");
  EXPECT_EQ(find_header(allowed.headers, "access-control-allow-headers"), "authorization,content-type,accept,origin");
  EXPECT_EQ(find_header(allowed.headers, "vary"), kCorsVary);
  // Without max-age, how long a preflight result is cached is left to the browser's default.
  EXPECT_FALSE(find_header(allowed.headers, "access-control-max-age").has_value());

  const auto without_origin = policy.preflight(std::nullopt);
  EXPECT_EQ(without_origin.status, 200);
  EXPECT_FALSE(find_header(without_origin.headers, "access-control-allow-origin").has_value());
  EXPECT_EQ(find_header(without_origin.headers, "access-control-allow-methods"), kCorsAllowMethods);
}

}  // namespace
}  // namespace vexo::server
