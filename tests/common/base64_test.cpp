/*
 * Checks that base64 text in the standard, padded alphabet and the unpadded URL alphabet converts
 * both ways, and that decoding accepts just the one canonical spelling of each input.
 */
#include "common/base64.hpp"

#include <gtest/gtest.h>

namespace vexo::common::base64 {
namespace {

TEST(Base64Test, RoundTripsInBothAlphabets) {
  const struct {
    std::string bytes, standard, url;
  } cases[] = {
      {"", "", ""}, {"f", "Zg==", "Zg"}, {"fo", "Zm8=", "Zm8"}, {"foo", "Zm9v", "Zm9v"}, {"\xfb\xff", "+/8=", "-_8"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(encode(c.bytes), c.standard);
    EXPECT_EQ(encode_url(c.bytes), c.url);
    EXPECT_EQ(decode(c.standard).value(), c.bytes);
    EXPECT_EQ(decode_url(c.url).value(), c.bytes);
  }
}

TEST(Base64Test, RejectsNonCanonicalText) {
  // "Zh==" is refused because h is 33 (100001), whose low four bits belong to no byte and must be
  // zero.
  for (const char* text : {"Zg", "Zg=", "Zg===", "Zh==", "Zm9v\n", "Z m9v", "Zg=a", "-_8="}) {
    EXPECT_FALSE(decode(text)) << text;
  }
  for (const char* text : {"Zg==", "+/8", "Zh", "Z"}) EXPECT_FALSE(decode_url(text)) << text;
}

}  // namespace
}  // namespace vexo::common::base64
