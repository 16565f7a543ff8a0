/*
 * Checks, table by table, how HTML becomes visible text and how that text is cut into chunks.
 * strip_html is tested on raw fragments, html_to_text on the trimming it adds, and chunk_text on
 * its size limit and cut points.
 */
#include "tools/web/page_text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vexo::tools::web_tool {
namespace {

TEST(StripHtmlTest, RemovesMarkupScriptsAndStylesAndDecodesSixEntities) {
  struct Case {
    std::string html;
    std::string text;
  };
  // Order matters in two rows: the ampersand entity is decoded before the less-than entity, so a
  // doubly escaped sign comes out plain, and whitespace is collapsed before entities are decoded,
  // so a decoded space beside a real one leaves two. An unclosed tag swallows the rest of the
  // text.
  const std::vector<Case> cases = {
      {"<p>a &amp;lt; b</p>", "a < b"},
      {"x<SCRIPT>var y = '<b>';</SCRIPT>y", "xy"},
      {"a<style>p { color: red }</style >b", "ab"},
      {"a\n\n  b", "a b"},
      {"  a", " a"},
      {"a <b", "a "},
      {"a > b", "a > b"},
      {"&lt;b&gt; &quot;q&quot; &#39;s&#39; &copy;", "<b> \"q\" 's' &copy;"},
      {"a&nbsp; b", "a  b"},
      {"caf\xC3\xA9\xC2\xA0\xE3\x80\x80x", "caf\xC3\xA9 x"},        // no-break and ideographic spaces collapse
      {"<scr<script>ipt>hidden</script>shown", "ipt>hiddenshown"},  // no look-ahead inside a tag
      {"<stylesheet>a</style>b", "b"},                              // any tag that begins "<style" opens a style
      {"\xFF<p>ok", "\xEF\xBF\xBDok"},
  };
  for (const auto& c : cases) EXPECT_EQ(strip_html(c.html), c.text) << c.html;
}

TEST(StripHtmlTest, PageTextIsTrimmed) {
  EXPECT_EQ(html_to_text("<html> <body>\n  Hello <b>world</b> \n</body></html>"), "Hello world");
  EXPECT_EQ(html_to_text("<script>x</script><style>y</style><div></div>"), "");
}

TEST(ChunkTextTest, PacksLinesIntoChunksOfAtMostSizeBytes) {
  struct Case {
    std::string text;
    std::size_t size;
    std::vector<std::string> chunks;
  };
  // The joining line feed counts towards the size: "ab\ncd" is 5 bytes, so it fits at 5 but splits
  // at 4, where the line feed is dropped.
  const std::vector<Case> cases = {
      {"", 10, {}},
      {"abc", 10, {"abc"}},
      {"ab\ncd\nef", 5, {"ab\ncd", "ef"}},
      {"ab\r\ncd", 10, {"ab\ncd"}},
      {"abcdefghij", 4, {"abcd", "efgh", "ij"}},
      {"\xC3\xA9\xC3\xA9\xC3\xA9", 3, {"\xC3\xA9", "\xC3\xA9", "\xC3\xA9"}},  // cuts move back to a boundary
      {"ab\nc", 4, {"ab\nc"}},
      {"ab\ncd", 4, {"ab", "cd"}},
      {"a\r", 4, {"a\r"}},  // a carriage return without a line feed is text
  };
  for (const auto& c : cases) EXPECT_EQ(chunk_text(c.text, c.size), c.chunks) << c.text;
}

TEST(ChunkTextTest, SizeZeroMeansFourThousandAndALongLineSplitsEvenly) {
  const auto chunks = chunk_text(std::string(10'000, 'x'), 0);
  ASSERT_EQ(chunks.size(), 3u);
  EXPECT_EQ(chunks[0].size(), 4000u);
  EXPECT_EQ(chunks[1].size(), 4000u);
  EXPECT_EQ(chunks[2].size(), 2000u);
}

}  // namespace
}  // namespace vexo::tools::web_tool
