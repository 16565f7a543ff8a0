#pragma once
// Page text for a language model: markup, scripts and styles removed, white space collapsed, and long
// texts cut into chunks the model reads one at a time.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vexo::tools::web_tool {

inline constexpr std::size_t kDefaultChunkSize = 4000;

// HTML to one line of text: tags, scripts and styles dropped, every run of white space one space, and the
// entities &amp; &lt; &gt; &quot; &#39; &nbsp; decoded (in that order) after the tags are gone.
std::string strip_html(std::string_view html);
// The visible text of a page: strip_html trimmed of white space at both ends.
std::string html_to_text(std::string_view html);
// The text in chunks of at most size bytes (0 means 4000), packed line by line; longer lines are cut at
// character boundaries.
std::vector<std::string> chunk_text(std::string_view text, std::size_t size);

}  // namespace vexo::tools::web_tool
