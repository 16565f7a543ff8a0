/*
 * Edits header lists and builds JSON error answers. Lookup and replacement share one name
 * comparison, so a header is found or replaced whatever its letter case.
 */
#include "server/http/middleware/answer.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

namespace vexo::server::middleware {

namespace {

// Maps only A to Z, independent of the locale; other bytes compare exactly.
char answer_ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool header_name_equals(std::string_view a, std::string_view b) {
  // Sizes are compared first because std::equal takes no end for the second range.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return answer_ascii_lower(x) == answer_ascii_lower(y);
         });
}

void set_header(HeaderList& headers, std::string_view name, std::string_view value) {
  // The erase comes before the copy, so name and value must not point into an entry being removed.
  std::erase_if(headers, [&](const Header& h) { return header_name_equals(h.name, name); });
  headers.push_back({std::string(name), std::string(value)});
}

void append_header(HeaderList& headers, std::string_view name, std::string_view value) {
  headers.push_back({std::string(name), std::string(value)});
}

std::optional<std::string_view> find_header(const HeaderList& headers, std::string_view name) {
  for (const auto& h : headers) {
    // The view points into the list and is valid only until that entry is changed or removed, or
    // the list reallocates.
    if (header_name_equals(h.name, name)) return h.value;
  }
  return std::nullopt;
}

Answer json_error(int status, std::string_view message) {
  nlohmann::json body;
  body["error"] = std::string(message);
  // Replace rather than throw: a message is our own text, but it must never take the server down.
  return Answer{status, "application/json", {}, body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)};
}

}  // namespace vexo::server::middleware
