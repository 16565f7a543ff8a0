#pragma once
// Pagination: the offset and limit that list routes read from the query string, with no bounds applied.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "server/http/api_error.hpp"

namespace vexo::server {

struct Pagination {
  std::int64_t offset = 0;
  std::int64_t limit = 50;
  bool operator==(const Pagination&) const = default;
};

// Reads "offset" and "limit" from a raw query string (the part after "?", form-encoded: "+" is a space,
// %XX a byte); other keys are ignored, absent ones take their defaults. Fails with the reason: "invalid
// digit found in string", "cannot parse integer from empty string", "number too large to fit in target
// type", "number too small to fit in target type" or "duplicate field `limit`".
std::expected<Pagination, std::string> parse_pagination(std::string_view raw_query);

// A signed 64-bit decimal as query values hold it: an optional sign, then digits only. The reason names the
// first fault met, in the words of parse_pagination.
std::expected<std::int64_t, std::string> parse_query_integer(std::string_view text);

// The answer to a query string that cannot be read: 400, plain text "Failed to deserialize query string: "
// followed by the reason. It is sent before the handler runs and does not use the JSON error body.
ApiResponse query_rejection(std::string_view reason);

// One pair of a form-encoded query: the decoded key, the pair as written and its value still encoded.
struct QueryPair {
  std::string key;
  std::string_view pair;
  std::string_view raw_value;
};
// The non-empty pairs of a raw query string in order; a pair without "=" has an empty value.
std::vector<QueryPair> split_query(std::string_view raw_query);

// Decodes one form-encoded component: "+" becomes a space, "%" with two hex digits the byte, any other "%"
// stays as it is; bytes that are not UTF-8 become U+FFFD.
std::string form_decode(std::string_view component);
// Percent-decoding to raw bytes ("%" not followed by two hex digits stays as it is); with plus_as_space a
// "+" becomes a space, as in form-encoded queries.
std::string percent_decode(std::string_view text, bool plus_as_space);

}  // namespace vexo::server
