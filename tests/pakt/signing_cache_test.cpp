/*
 * Tests two clients of the cloud service, one that fetches the signing key and one that fetches
 * the list of revoked apps. Both keep a good answer for a fixed time, measured on a manual clock,
 * and the number of requests a fake server recorded tells a cached answer from a new fetch. They
 * differ on failure: without a key the caller gets an error, whereas an unreachable or failing
 * revocation service counts as "not revoked". A successful revocation answer that cannot be
 * understood is still an error.
 */
#include <gtest/gtest.h>

#include "common/base64.hpp"
#include "common/log.hpp"
#include "pakt/revocation_checker.hpp"
#include "pakt/signing_key_cache.hpp"
#include "support/ed25519_key.hpp"
#include "support/fake_http_server.hpp"

namespace vexo::pakt {
namespace {

using test::FakeHttpServer;
using test::ScriptedResponse;

ScriptedResponse json(int status, std::string body) {
  return ScriptedResponse::text(status, std::move(body), "application/json");
}

// A port on which nothing listens.
std::string closed_base_url() {
  std::string url;
  {
    // The address is taken while the server is running, and the end of this block destroys the
    // server, so later connections to that port find no listener.
    FakeHttpServer server;
    url = server.base_url();
  }
  return url;
}

TEST(SigningKeyCache, FetchesOnceAndAgainAfterADay) {
  test::TestSigningKey signer;
  FakeHttpServer cloud([&](const test::RecordedRequest&) { return json(200, signer.signing_key_body()); });
  common::ManualClock clock;
  SigningKeyCache cache(cloud.base_url(), SigningKeyCache::kDefaultTtl, clock);
  common::log::Capture capture;

  auto key = cache.get_key();
  ASSERT_TRUE(key) << key.error().message();
  EXPECT_EQ(std::string(key->bytes.begin(), key->bytes.end()), signer.public_bytes());
  EXPECT_TRUE(capture.contains(common::log::Level::Info, "refreshed signing key"));
  // A day is 86,400 s. At 86,399 s the key still comes from the cache; one second more makes its
  // age equal to the limit, which already counts as expired.
  clock.advance(std::chrono::seconds(86'399));
  ASSERT_TRUE(cache.get_key());
  EXPECT_EQ(cloud.requests().size(), 1u);
  EXPECT_EQ(cloud.requests()[0].target, "/api/v1/apps/signing-key");
  EXPECT_EQ(cloud.requests()[0].header("Authorization"), "");
  clock.advance(std::chrono::seconds(1));
  ASSERT_TRUE(cache.get_key());
  EXPECT_EQ(cloud.requests().size(), 2u);
}

TEST(SigningKeyCache, ErrorTexts) {
  // A key is 32 bytes with the least significant first, so this one encodes y = 2, for which the
  // curve has no point.
  std::string y2(32, '\0');
  y2[0] = 2;
  struct Case {
    ScriptedResponse answer;
    std::string expected_start;
  };
  // The cases follow the steps of reading a key: parse the JSON, decode the base64, check the
  // length, check the point. The 404 shows up as a parse error because its body is not JSON.
  const Case cases[] = {
      {json(404, "not found"), "signing error: parse signing key: "},
      {json(200, R"({"public_key":"!!"})"), "signing error: decode key: "},
      {json(200, R"({"public_key":")" + common::base64::encode(std::string(31, 'a')) + R"("})"),
       "signing error: invalid key length"},
      {json(200, R"({"public_key":")" + common::base64::encode(y2) + R"("})"),
       "signing error: invalid key: not a point on the curve"},
      {json(200, R"({"public_key":null})"), "signing error: parse signing key: invalid type: null"},
  };
  for (const auto& c : cases) {
    FakeHttpServer cloud([&](const test::RecordedRequest&) { return c.answer; });
    SigningKeyCache cache(cloud.base_url());
    auto key = cache.get_key();
    ASSERT_FALSE(key) << c.expected_start;
    EXPECT_TRUE(key.error().message().starts_with(c.expected_start)) << key.error().message();
  }

  SigningKeyCache unreachable(closed_base_url());
  EXPECT_TRUE(unreachable.get_key().error().message().starts_with("signing error: fetch signing key: "));
  // Plain http is refused for a host that is not loopback, with a message of its own instead of a
  // connection error.
  SigningKeyCache plain_http("http://cloud.example.com");
  EXPECT_EQ(plain_http.get_key().error().message(), "signing error: fetch signing key: https required");
}

TEST(SigningKeyCache, FailedRefreshIsNotCachedAndTheNextCallTriesAgain) {
  test::TestSigningKey signer;
  FakeHttpServer cloud;
  // Answers are given in the order they are queued, so the second call succeeds only if it makes a
  // second request. The clock plays no part in it.
  cloud.enqueue(json(500, "down"));
  cloud.enqueue(json(200, signer.signing_key_body()));
  SigningKeyCache cache(cloud.base_url());
  EXPECT_FALSE(cache.get_key());
  EXPECT_TRUE(cache.get_key());
  EXPECT_EQ(cloud.requests().size(), 2u);
}

TEST(SigningKeyCache, HttpsOrLoopbackOnly) {
  const std::pair<const char*, bool> cases[] = {
      {"https://api.example.com", true}, {"HTTPS://api.example.com", true},
      {"http://127.0.0.1:80", true},     {"http://localhost:9000/x", true},
      {"http://[::1]:9/", true},         {"http://127.1.2.3", true},
      {"http://api.example.com", false}, {"http://127.0.0.1.evil.com", false},
      {"http://user@evil.com", false},   {"http://127.0.0.1@evil.com", false},
      {"ftp://127.0.0.1", false},        {"", false},
  };
  for (const auto& [url, ok] : cases) EXPECT_EQ(is_https_or_loopback(url), ok) << url;
}

TEST(RevocationChecker, CachedForAnHour) {
  FakeHttpServer cloud([](const test::RecordedRequest&) { return json(200, R"({"revoked":["@a/skills/x","bad"]})"); });
  common::ManualClock clock;
  RevocationChecker checker(cloud.base_url(), RevocationChecker::kDefaultTtl, clock);
  // The result is either a bool or an error, and an error equals neither true nor false, so these
  // comparisons also prove that the lookup worked. "Bad" against "bad" shows that case matters.
  EXPECT_EQ(checker.is_revoked("bad"), true);
  EXPECT_EQ(checker.is_revoked("Bad"), false);
  EXPECT_EQ(checker.is_revoked("@a/skills/x"), true);
  EXPECT_EQ(cloud.requests().size(), 1u);
  EXPECT_EQ(cloud.requests()[0].target, "/api/v1/apps/revocations");
  clock.advance(std::chrono::seconds(3'600));
  EXPECT_EQ(checker.is_revoked("good"), false);
  EXPECT_EQ(cloud.requests().size(), 2u);
}

TEST(RevocationChecker, UnreachableOrErrorStatusLetsAppsThroughUncached) {
  common::log::Capture capture;
  RevocationChecker unreachable(closed_base_url());
  EXPECT_EQ(unreachable.is_revoked("x"), false);
  EXPECT_TRUE(capture.contains(common::log::Level::Warn, "revocation check failed"));

  FakeHttpServer cloud;
  // The 503 body names x as revoked and is still ignored. The next call, with no time passed, asks
  // again and gets the 200 answer, so the failure was not cached.
  cloud.enqueue(json(503, R"({"revoked":["x"]})"));
  cloud.enqueue(json(200, R"({"revoked":["x"]})"));
  RevocationChecker checker(cloud.base_url());
  EXPECT_EQ(checker.is_revoked("x"), false);
  EXPECT_EQ(checker.is_revoked("x"), true);
  bool status_logged = false;
  for (const auto& r : capture.records()) {
    for (const auto& f : r.fields) status_logged |= f.key == "status" && f.value == "503";
  }
  EXPECT_TRUE(status_logged);
}

TEST(RevocationChecker, A2xxBodyThatIsNoListStopsTheLaunch) {
  // An object without the member counts as an empty list, but a null member, a bare array or text
  // that is not JSON is an error.
  const std::pair<const char*, bool> bodies[] = {
      {"{}", true}, {R"({"revoked":[]})", true}, {"[1]", false}, {R"({"revoked":null})", false}, {"not json", false}};
  for (const auto& [body, ok] : bodies) {
    FakeHttpServer cloud([&](const test::RecordedRequest&) { return json(200, body); });
    RevocationChecker checker(cloud.base_url());
    auto revoked = checker.is_revoked("x");
    EXPECT_EQ(revoked.has_value(), ok) << body;
    if (!ok) {
      EXPECT_TRUE(revoked.error().message().starts_with("signing error: parse revocations: ")) << body;
    }
  }
}

}  // namespace
}  // namespace vexo::pakt
