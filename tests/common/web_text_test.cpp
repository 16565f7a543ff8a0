// Text placed into URLs and HTML pages, and the sign-in proof key.
#include "common/web_text.hpp"

#include <gtest/gtest.h>

#include "common/pkce.hpp"

namespace vexo::common {
namespace {

TEST(WebTextTest, PercentEncodingKeepsOnlyUnreservedBytes) {
  // Encoding works byte by byte, so the two bytes of é become %C3%A9. The slash is encoded too.
  EXPECT_EQ(percent_encode("a b~c/\xC3\xA9"), "a%20b~c%2F%C3%A9");
  EXPECT_EQ(percent_encode("AZaz09-._~"), "AZaz09-._~");
  EXPECT_EQ(percent_encode("?&=#%+"), "%3F%26%3D%23%25%2B");
  // The explicit length keeps the leading NUL, which would otherwise end the text at once.
  EXPECT_EQ(percent_encode(std::string_view("\0\x7f", 2)), "%00%7F");
}

TEST(WebTextTest, HtmlEscapingLeavesNoMarkup) {
  // Text that already looks escaped is escaped again, so &amp; turns into &amp;amp; and shows on
  // the page as it was typed.
  EXPECT_EQ(html_escape(R"(<a href="x" title='y'>&amp;</a>)"),
            "&lt;a href=&quot;x&quot; title=&#39;y&#39;&gt;&amp;amp;&lt;/a&gt;");
  EXPECT_EQ(html_escape("plain é"), "plain é");
}

TEST(PkceTest, ChallengeIsTheUnpaddedUrlSafeHashAndVerifiersAreFresh) {
  // The worked example of the proof-key standard.
  EXPECT_EQ(pkce::challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
  const std::string verifier = pkce::random_url_text(32);
  // 32 bytes are 256 bits, and at 6 bits a character that takes 43 characters without padding.
  EXPECT_EQ(verifier.size(), 43u);
  EXPECT_EQ(verifier.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
            std::string::npos);
  EXPECT_NE(verifier, pkce::random_url_text(32));
}

}  // namespace
}  // namespace vexo::common
