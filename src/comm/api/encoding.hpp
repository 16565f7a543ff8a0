#pragma once
// How caller-given texts enter cloud URLs: identifiers as exactly one path segment, search terms as query
// values, and the one form of bot id that may stand in a path.
#include <string>
#include <string_view>

namespace vexo::comm::api {

// Every byte but A-Z, a-z, 0-9, "-", "_" and "~" as "%" and two upper-case hex digits, so that "/", "?", "%"
// and "." are encoded too and no identifier can add segments, a query or a dot segment.
std::string path_segment(std::string_view id);

// Every byte but A-Z, a-z, 0-9, "-", ".", "_" and "~" as "%" and two upper-case hex digits (a blank is %20).
std::string query_value(std::string_view text);

// 36 characters of hexadecimal digits in the 8-4-4-4-12 pattern.
bool is_canonical_bot_id(std::string_view text);

}  // namespace vexo::comm::api
