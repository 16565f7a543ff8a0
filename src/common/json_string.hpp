#pragma once
// Writes text as a JSON string literal: quotes, the short escapes (\" \\ \b \f \n \r \t), \u00XX for other
// control characters, everything else as it is; invalid UTF-8 becomes U+FFFD so the output is always valid.
#include <string>
#include <string_view>

namespace vexo::common {

void append_json_string(std::string& out, std::string_view text);
std::string json_string(std::string_view text);

}  // namespace vexo::common
