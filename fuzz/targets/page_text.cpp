// Fetched pages reduced to text: HTML of any shape (also invalid UTF-8) through strip_html, the trimmed page
// text and its chunks, and the same bytes decoded by a charset named in the first line.
#include "tools/web/page_text.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/charset.hpp"
#include "entry_point.hpp"

extern "C" int VEXO_FUZZ_ENTRY_POINT(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  (void)vexo::tools::web_tool::strip_html(input);
  const std::string text = vexo::tools::web_tool::html_to_text(input);
  (void)vexo::tools::web_tool::chunk_text(text, size % 64);
  const auto line_end = input.find('\n');
  if (line_end != std::string_view::npos) {
    (void)vexo::common::charset::decode_body(input.substr(line_end + 1), input.substr(0, line_end));
  }
  return 0;
}
