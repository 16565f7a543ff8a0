/*
 * Reads the offset and limit of a list from a raw query string. split_query cuts the string at
 * each "&" and decodes the keys; parse_pagination picks its two keys, decodes their values and
 * parses them as integers. The first fault ends the parse with its reason, which query_rejection
 * can wrap in a 400 answer.
 */
#include "server/http/pagination.hpp"

#include <limits>
#include <optional>

#include "common/text.hpp"

namespace vexo::server {

namespace {

int pagination_hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::expected<std::int64_t, std::string> parse_query_integer(std::string_view text) {
  if (text.empty()) return std::unexpected(std::string("cannot parse integer from empty string"));
  bool negative = false;
  std::string_view digits = text;
  if (digits.front() == '+' || digits.front() == '-') {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
    if (digits.empty()) return std::unexpected(std::string("invalid digit found in string"));
  }
  // Accumulate towards the sign so that the most negative value fits.
  std::int64_t value = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::unexpected(std::string("invalid digit found in string"));
    const int digit = c - '0';
    if (negative) {
      // Tested before the step, as signed overflow is undefined. The minimum ends in 8: with value
      // -922337203685477580 and digit 8 the bound is that same value, so the step runs and gives
      // exactly the minimum. Digit 9 moves the bound to -922337203685477579 and the number is
      // refused.
      if (value < (std::numeric_limits<std::int64_t>::min() + digit) / 10) {
        return std::unexpected(std::string("number too small to fit in target type"));
      }
      value = value * 10 - digit;
    } else {
      // The mirror case: the maximum ends in 7, so after 922337203685477580 the digit 7 still fits
      // and 8 is refused.
      if (value > (std::numeric_limits<std::int64_t>::max() - digit) / 10) {
        return std::unexpected(std::string("number too large to fit in target type"));
      }
      value = value * 10 + digit;
    }
  }
  return value;
}

std::string percent_decode(std::string_view text, bool plus_as_space) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+' && plus_as_space) {
      bytes += ' ';
    } else if (c == '%' && i + 2 < text.size() && pagination_hex(text[i + 1]) >= 0 &&
               pagination_hex(text[i + 2]) >= 0) {
      // "%2B" gives 2 * 16 + 11 = 43, a literal "+". It is not turned into a space, because
      // decoded bytes are not read again.
      bytes += static_cast<char>(pagination_hex(text[i + 1]) * 16 + pagination_hex(text[i + 2]));
      i += 2;
    } else {
      bytes += c;
    }
  }
  return bytes;
}

std::string form_decode(std::string_view component) {
  return common::text::to_utf8_lossy(percent_decode(component, true));
}

// The pair and raw_value of each entry are views into raw_query, so its text must outlive the
// result; the key is an owned copy.
std::vector<QueryPair> split_query(std::string_view raw_query) {
  std::vector<QueryPair> pairs;
  while (!raw_query.empty()) {
    const std::size_t amp = raw_query.find('&');
    const std::string_view pair = raw_query.substr(0, amp);
    raw_query = amp == std::string_view::npos ? std::string_view() : raw_query.substr(amp + 1);
    if (pair.empty()) continue;
    // Only the first "=" splits, so "k=a=b" has the value "a=b".
    const std::size_t eq = pair.find('=');
    pairs.push_back(QueryPair{.key = form_decode(pair.substr(0, eq)),
                              .pair = pair,
                              .raw_value = eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1)});
  }
  return pairs;
}

std::expected<Pagination, std::string> parse_pagination(std::string_view raw_query) {
  Pagination pagination;
  bool seen_offset = false;
  bool seen_limit = false;
  for (const auto& [key, pair, raw_value] : split_query(raw_query)) {
    std::int64_t* field = nullptr;
    bool* seen = nullptr;
    if (key == "offset") {
      field = &pagination.offset;
      seen = &seen_offset;
    } else if (key == "limit") {
      field = &pagination.limit;
      seen = &seen_limit;
    } else {
      continue;
    }
    // Tested before the value is parsed, so a repeated key is reported as a duplicate even when
    // its second value is no number.
    if (*seen) return std::unexpected("duplicate field `" + key + "`");
    // The value is decoded first: "limit=+5" becomes " 5" and fails on the space, while
    // "limit=%2B5" becomes "+5" and gives 5.
    auto number = parse_query_integer(form_decode(raw_value));
    if (!number) return std::unexpected(number.error());
    *field = *number;
    *seen = true;
  }
  return pagination;
}

ApiResponse query_rejection(std::string_view reason) {
  return ApiResponse{400, "text/plain; charset=utf-8", "Failed to deserialize query string: " + std::string(reason)};
}

}  // namespace vexo::server
