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
  EXPECT_EQ(to_lower("Zeta-ÄB"), "zeta-äb");
  EXPECT_EQ(to_lower("ΟΔΟΣ Σ AΣ."), "οδος σ aς.");  // final sigma at a word's end, after any letter
  EXPECT_EQ(to_lower("A\xffÉ"), "a\xEF\xBF\xBDé");  // a byte that is no UTF-8 becomes U+FFFD
  EXPECT_EQ(to_upper("a\xc3"), "A\xEF\xBF\xBD");
  // Every ASCII character alone and all of them at once: only A to Z change.
  std::string all;
  for (int c = 0; c < 0x80; ++c) {
    const char expected = c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : static_cast<char>(c);
    EXPECT_EQ(to_lower(std::string(1, static_cast<char>(c))), std::string(1, expected)) << c;
    all += static_cast<char>(c);
  }
  EXPECT_EQ(to_lower(all), to_lower(all + "\u00C9").substr(0, all.size()));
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

TEST(TextTest, ReplaceAllMakesOneForwardPass) {
  const struct {
    std::string text, from, to, expected;
  } cases[] = {
      {"Hi {name}, {name}!", "{name}", "Ann", "Hi Ann, Ann!"},
      {"{name}", "{name}", "{name}{name}", "{name}{name}"},  // what the replacement brings in is not searched
      {"aaa", "aa", "b", "ba"},
      {"abc", "", "x", "abc"},
  };
  for (auto c : cases) {
    replace_all(c.text, c.from, c.to);
    EXPECT_EQ(c.text, c.expected) << c.from;
  }
}

TEST(TextTest, Utf8PrefixNeverCutsACharacter) {
  const std::string text = "ab\u00e9\u20acz";  // a b é(2 bytes) €(3 bytes) z
  const struct {
    std::size_t max;
    std::string expected;
  } cases[] = {{2, "ab"}, {3, "ab"}, {4, "ab\u00e9"}, {6, "ab\u00e9"}, {7, "ab\u00e9\u20ac"}, {99, text}};
  for (const auto& c : cases) EXPECT_EQ(utf8_prefix(text, c.max), c.expected) << c.max;
}

TEST(TextTest, Utf8ValidationAcrossAsciiRuns) {
  // Invalid bytes after, inside and between eight-byte ASCII runs are still found.
  EXPECT_TRUE(is_valid_utf8("0123456789abcdef\u00e9"));
  EXPECT_FALSE(is_valid_utf8("0123456789abcdef\xff"));
  EXPECT_FALSE(is_valid_utf8("0123\xc3(45678"));
  EXPECT_FALSE(is_valid_utf8("01234567\xe2\x82"));
}

}  // namespace
}  // namespace vexo::common::text
