#pragma once
// The text of an answer body for a message: decoded by the charset its content type names.
#include <string>
#include <string_view>

#include "net/http_client.hpp"

namespace vexo::net {

// The body as UTF-8: Latin-1 (and its common aliases) converted, anything else read as UTF-8 with invalid
// bytes replaced by U+FFFD; UTF-8 when the content type names no charset.
std::string body_text(const HttpResponseHead& head, std::string_view bytes);

}  // namespace vexo::net
