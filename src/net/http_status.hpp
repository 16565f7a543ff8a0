#pragma once
// The standard reason phrases of HTTP status codes, for messages that quote a peer's status.
#include <string>
#include <string_view>

namespace vexo::net {

// The standard reason phrase of a status code; empty when the code has none.
std::string_view reason_phrase(int status);
// "404 Not Found": the code and its phrase, or the code and "<unknown status code>" when it has none.
std::string status_text(int status);

}  // namespace vexo::net
