#pragma once
// Caller-given text placed into a URL or an HTML page, where it must stay plain text.
#include <string>
#include <string_view>

namespace vexo::common {

// Every byte but the unreserved A-Z, a-z, 0-9, "-", ".", "_" and "~" becomes "%" and two upper-case hex
// digits, so the text stays one query value whatever it holds. Dots stay: as a path segment, "." and ".."
// remain dot segments.
std::string percent_encode(std::string_view text);

// "&", "<", ">", '"' and "'" as character references; everything else as it is.
std::string html_escape(std::string_view text);

}  // namespace vexo::common
