#pragma once
// Text written between double quotes with backslash escapes: a backslash before each double quote and
// backslash; \0, \t, \n and \r; \xHH or \uHHHH for the other control characters, the line and paragraph
// separators and U+FFFE/U+FFFF. A YAML double-quoted scalar in this form reads back as exactly the text:
// nothing in it is a raw character the reader refuses or a line break it would fold. Bytes that are not
// UTF-8 pass through unchanged.
#include <string>
#include <string_view>

namespace vexo::common {

std::string double_quoted(std::string_view text);

}  // namespace vexo::common
