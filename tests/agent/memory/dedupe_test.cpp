/*
 * Covers two parts of duplicate suppression. A fingerprint takes the first brace group out of an
 * error text, requires a member that identifies it, and hashes its canonical JSON, so texts that
 * differ only in surrounding prose, spacing or member order get the same value. SeenKeys remembers
 * keys for a sliding time window and up to a fixed capacity; a manual clock moves its tests to the
 * exact edges of that window.
 */
#include "agent/memory/dedupe.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "common/digest.hpp"

namespace vexo::agent::memory::dedupe {
namespace {

using namespace std::chrono_literals;

TEST(Dedupe, FingerprintFindsTheIdentifyingObject) {
  // Here "type" comes before "error", while the hashed text below has its members sorted at both
  // levels. Hashing the body as received would give a different value.
  const std::string body = R"({"type":"error","error":{"type":"overloaded_error","message":"Overloaded"}})";
  const std::string want =
      common::digest::sha256_hex(R"({"error":{"message":"Overloaded","type":"overloaded_error"},"type":"error"})");
  struct Case {
    const char* name;
    std::string text;
    std::string want;
  };
  // An empty result means there is no fingerprint. Braces are counted without regard to quotes: in
  // "a}b" the group ends too early and does not parse, and in "a{b" the count never returns to
  // zero. If the first group does not identify an error, later ones are not tried.
  const Case cases[] = {
      {"empty", "", ""},
      {"no brace", "connection reset by peer", ""},
      {"object without identifying member", R"(API error: {"status":500})", ""},
      {"whole text", body, want},
      {"prose before the body", "API error (529): " + body, want},
      {"members reordered and spaced",
       R"(err {"error": {"message": "Overloaded", "type": "overloaded_error"}, "type": "error"})", want},
      {"request id", R"(x {"requestId":"r1"})", common::digest::sha256_hex(R"({"requestId":"r1"})")},
      {"numeric request id does not identify", R"(x {"request_id":7})", ""},
      {"error as string does not identify", R"({"error":"bad"})", ""},
      {"closing brace inside a string cuts the object", R"(e {"type":"error","m":"a}b"})", ""},
      {"opening brace inside a string never closes", R"(e {"type":"error","m":"a{b"})", ""},
      {"only the first group is tried", R"(a {"x":1} b {"type":"error"})", ""},
      {"top-level array tries its first object", R"([{"type":"error"}])",
       common::digest::sha256_hex(R"({"type":"error"})")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(fingerprint(c.text), c.want);
  }
  // The request id is part of the hashed object, so two otherwise equal errors from different
  // requests stay distinct.
  EXPECT_NE(fingerprint(R"({"type":"error","request_id":"a"})"), fingerprint(R"({"type":"error","request_id":"b"})"));
}

TEST(Dedupe, CanonicalTextSortsKeysAtEveryDepth) {
  // Arrays must keep their order, since it carries meaning; only object members are sorted. The
  // accented key comes last because its UTF-8 bytes are greater than any ASCII letter, and it is
  // written unescaped.
  const auto value = nlohmann::json::parse(R"({"b":[{"z":1,"a":"x\"y"},2.5,null],"a":true,"é":{}})");
  EXPECT_EQ(canonical_json(value), R"({"a":true,"b":[{"a":"x\"y","z":1},2.5,null],"é":{}})");
}

TEST(Dedupe, KeysRepeatWithinTheWindowOnly) {
  common::ManualClock clock;
  SeenKeys seen(clock);
  // An empty key, which is also what a text without a fingerprint yields, is neither recorded nor
  // reported as a repeat. Otherwise unrelated unidentified errors would suppress each other.
  EXPECT_FALSE(seen.check_and_record(""));
  EXPECT_FALSE(seen.check_and_record(""));
  EXPECT_EQ(seen.size(), 0u);

  EXPECT_FALSE(seen.check_and_record("k"));
  clock.advance(1s);
  EXPECT_TRUE(seen.check_and_record("k"));
  clock.advance(1199s);  // measured from the last call, which extended the window
  EXPECT_TRUE(seen.check_and_record("k"));
  // An age of exactly 1200 seconds already counts as expired. The check before it was 1199 seconds
  // after the last call but 1200 after the first, so it passes only because the call in between
  // renewed the key.
  clock.advance(1200s);
  EXPECT_FALSE(seen.check_and_record("k"));  // a new window starts
  EXPECT_TRUE(seen.check_and_record("k"));
}

TEST(Dedupe, ExpiredKeysAreSweptWhenANewKeyArrives) {
  common::ManualClock clock;
  SeenKeys seen(clock);
  seen.check_and_record("old");
  clock.advance(1200s);
  // "old" is exactly 1200 seconds old at this point, so recording "new" removes it and the size is
  // 1, not 2.
  seen.check_and_record("new");
  EXPECT_EQ(seen.size(), 1u);
}

TEST(Dedupe, CapacityDropsTheOldestKeys) {
  common::ManualClock clock;
  SeenKeys seen(clock);
  // Runs one step past the capacity, so the last new key forces one out. The 1 ms steps give each
  // key its own age, which makes the oldest one unambiguous.
  for (std::size_t i = 0; i <= kCapacity; ++i) {
    EXPECT_FALSE(seen.check_and_record("key-" + std::to_string(i)));
    clock.advance(1ms);
  }
  EXPECT_EQ(seen.size(), kCapacity);
  EXPECT_FALSE(seen.check_and_record("key-0"));  // the oldest was dropped
  EXPECT_TRUE(seen.check_and_record("key-5000"));
}

}  // namespace
}  // namespace vexo::agent::memory::dedupe
