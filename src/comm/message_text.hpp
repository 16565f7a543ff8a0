#pragma once
// The text of an inbound message body: a JSON object's "text" string, else its "content" string, else the
// body unchanged (plain text, arrays and other JSON included).
#include <string>
#include <string_view>

namespace vexo::comm {

std::string message_text(std::string_view body);

}  // namespace vexo::comm
