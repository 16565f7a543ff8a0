#include "common/text.hpp"

#include <gtest/gtest.h>

namespace vexo::common::text {
namespace {

TEST(TextTest, TrimRemovesUnicodeWhiteSpaceOnly) {
  const struct {
    std::string input;
    std::string expected;
  } cases[] = {
      {"  abc \n", "abc"},
      {"\u3000\u00a0abc\u2029", "abc"},  // ideographic space, no-break space, paragraph separator
      {"\u200babc", "\u200babc"},        // zero-width space is not White_Space
      {"   ", ""},
      {"", ""},
      {"a b", "a b"},
  };
  for (const auto& c : cases) EXPECT_EQ(trim(c.input), c.expected) << c.input;
}

TEST(TextTest, FullLowerCasing) {
  EXPECT_EQ(to_lower("TRUE"), "true");
  EXPECT_EQ(to_lower("ÄÖÜ"), "äöü");
  EXPECT_EQ(to_lower("\u0130"), "i\u0307");  // İ lower-cases to two code points
  EXPECT_EQ(to_upper("straße"), "STRASSE");
}

TEST(TextTest, Utf8ValidationAndLossyDecoding) {
  EXPECT_TRUE(is_valid_utf8("h\xc3\xa9llo"));
  EXPECT_FALSE(is_valid_utf8("\xff"));
  EXPECT_FALSE(is_valid_utf8("\xed\xa0\x80"));  // an encoded surrogate
  EXPECT_EQ(to_utf8_lossy("a\xffz"), "a\xEF\xBF\xBDz");
}

TEST(TextTest, CharacterClasses) {
  EXPECT_TRUE(is_alphanumeric(U'é'));
  EXPECT_TRUE(is_alphanumeric(U'٣'));  // Arabic-Indic digit three
  EXPECT_TRUE(is_numeric(U'½'));
  EXPECT_FALSE(is_digit(U'½'));
  EXPECT_FALSE(is_alphanumeric(U'_'));
  EXPECT_FALSE(is_alphanumeric(U'-'));
  EXPECT_TRUE(is_whitespace(U'\u3000'));
}

}  // namespace
}  // namespace vexo::common::text
