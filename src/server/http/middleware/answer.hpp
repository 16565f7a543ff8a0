#pragma once
// Answer: a transport-independent HTTP answer (status, content type, headers, body) as decided by a
// middleware or a small route, and the header list that the response-side middlewares edit.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vexo::server::middleware {

// One response header; names compare without regard to ASCII case.
struct Header {
  std::string name;
  std::string value;
  bool operator==(const Header&) const = default;
};
using HeaderList = std::vector<Header>;

// A complete answer produced before (or instead of) a handler.
struct Answer {
  int status = 200;
  std::string content_type;  // empty: no Content-Type header (as for an empty body)
  HeaderList headers;
  std::string body;
};

// True when the two header names are equal without regard to ASCII letter case.
bool header_name_equals(std::string_view a, std::string_view b);
// Removes every header with this name, then appends the single value.
void set_header(HeaderList& headers, std::string_view name, std::string_view value);
// Appends the value after any values already present under the name.
void append_header(HeaderList& headers, std::string_view name, std::string_view value);
// The first value under the name, if any.
std::optional<std::string_view> find_header(const HeaderList& headers, std::string_view name);

// The JSON error answer {"error": message} with the given status.
Answer json_error(int status, std::string_view message);

}  // namespace vexo::server::middleware
