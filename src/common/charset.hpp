#pragma once
// Decoding text in a named character set (as an HTTP Content-Type names it) into UTF-8, over ICU's converters.
#include <optional>
#include <string>
#include <string_view>

namespace vexo::common::charset {

// The bytes decoded from the named character set into UTF-8, undecodable bytes replaced by U+FFFD; nothing
// when ICU knows no converter of that name.
std::optional<std::string> decode(std::string_view bytes, std::string_view charset);

// The value of the "charset" parameter of a Content-Type header (quotes removed); nothing when it has none.
std::optional<std::string> from_content_type(std::string_view content_type);

// The body of an HTTP answer as UTF-8: decoded by the charset its Content-Type names, UTF-8 when it names
// none or one that is unknown.
std::string decode_body(std::string_view body, std::string_view content_type);

}  // namespace vexo::common::charset
