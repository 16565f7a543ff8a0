// Double-quoted text: the escapes it writes, and that a YAML reader gives every text back unchanged.
#include "common/quoted.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/text.hpp"
#include "common/yaml.hpp"

namespace vexo::common {
namespace {

using namespace std::string_literals;

struct QuotedCase {
  std::string text;
  std::string quoted;
};

// The numbers in the escapes are code points, not bytes: U+0085 takes two bytes in UTF-8 but is
// written as \x85. Printable non-ASCII text and the invalid byte 0xff pass through as they are.
// The s suffix keeps the text after the NUL.
const std::vector<QuotedCase> kQuotedCases = {
    {"", R"("")"},
    {"plain text", R"("plain text")"},
    {R"(say "hi")", R"("say \"hi\"")"},
    {R"(a\b)", R"("a\\b")"},
    {R"(ends\)", R"("ends\\")"},
    {"line\nnext\r\n", R"("line\nnext\r\n")"},
    {"tab\there", R"("tab\there")"},
    {"nul\0x"s, R"("nul\0x")"},
    {"bell\x07 esc\x1b del\x7f", R"("bell\x07 esc\x1b del\x7f")"},
    {"next line\u0085 c1\u009f", R"("next line\x85 c1\x9f")"},
    {"ls\u2028ps\u2029", R"("ls\u2028ps\u2029")"},
    {"\uFFFE\uFFFF", R"("\ufffe\uffff")"},
    {"caf\u00e9 \u201cq\u201d \U0001F600", "\"caf\u00e9 \u201cq\u201d \U0001F600\""},
    {"bad \xff byte", "\"bad \xff byte\""},
};

TEST(DoubleQuotedTest, EscapesQuotesBackslashesAndControlCharacters) {
  for (const auto& c : kQuotedCases) EXPECT_EQ(double_quoted(c.text), c.quoted) << c.text;
}

TEST(DoubleQuotedTest, AYamlReaderGivesEveryTextBack) {
  for (const auto& c : kQuotedCases) {
    // Only the case with the 0xff byte is skipped here.
    if (!text::is_valid_utf8(c.text)) continue;  // a YAML stream is UTF-8 by definition
    // The quoted text becomes the value of a one-entry mapping. If a quote or line break in it
    // were left unescaped, the parse could fail or give a different text.
    const auto node = yaml::parse_document("key: " + double_quoted(c.text) + "\n");
    ASSERT_TRUE(node) << c.quoted << ": " << node.error();
    ASSERT_EQ(node->entries.size(), 1u);
    EXPECT_EQ(node->entries[0].second.text, c.text) << c.quoted;
  }
}

}  // namespace
}  // namespace vexo::common
