/*
 * Checks how offset and limit are read from a raw query string, which values are refused and with
 * what words, and how form-encoded text is decoded. Decoding comes before number parsing, which
 * explains several of the results, such as "%2B7" being accepted and "+7" being refused. The tests
 * are tables of pure function calls and share no state.
 */
#include "server/http/pagination.hpp"

#include <gtest/gtest.h>

#include <string>
#include <variant>

namespace vexo::server {
namespace {

struct PaginationCase {
  std::string query;
  // Each test reads one alternative with std::get, which throws if a row holds the other.
  std::variant<Pagination, std::string> expected;  // the values, or the rejection reason
};

TEST(Pagination, ReadsOffsetAndLimitWithoutBounds) {
  // Values are written as offset, then limit; absent keys give 0 and 50. Unknown keys and empty
  // pairs are skipped, and keys are percent-decoded too, so "%6Cimit" counts as limit. The
  // smallest 64-bit value is written as -max - 1 because 9223372036854775808 does not fit a long
  // long literal.
  const PaginationCase cases[] = {
      {"", Pagination{0, 50}},
      {"limit=10", Pagination{0, 10}},
      {"offset=20", Pagination{20, 50}},
      {"offset=-5&limit=0", Pagination{-5, 0}},
      {"limit=%2B7", Pagination{0, 7}},
      {"page=3", Pagination{0, 50}},
      {"page=x&limit=5&sort=", Pagination{0, 5}},
      {"limit=9223372036854775807&offset=-9223372036854775808",
       Pagination{-9223372036854775807LL - 1, 9223372036854775807LL}},
      {"&&limit=3&", Pagination{0, 3}},
      {"%6Cimit=4", Pagination{0, 4}},
      {"limit=0007", Pagination{0, 7}},
      {"page", Pagination{0, 50}},
  };
  for (const PaginationCase& c : cases) {
    SCOPED_TRACE(c.query);
    const auto parsed = parse_pagination(c.query);
    ASSERT_TRUE(parsed.has_value()) << parsed.error();
    EXPECT_EQ(*parsed, std::get<Pagination>(c.expected));
  }
}

TEST(Pagination, RefusesValuesThatAreNotSixtyFourBitIntegers) {
  // A key without "=" is treated like one with an empty value. A lone sign has no digits and is
  // refused. Repeating a key is an error even when both values agree, as the two offset=1 pairs
  // show.
  const PaginationCase cases[] = {
      {"limit=abc", "invalid digit found in string"},
      {"limit=", "cannot parse integer from empty string"},
      {"limit", "cannot parse integer from empty string"},
      {"limit=+7", "invalid digit found in string"},  // "+" decodes to a space
      {"limit=1.5", "invalid digit found in string"},
      {"limit=-", "invalid digit found in string"},
      {"limit=%2B", "invalid digit found in string"},
      {"offset=9223372036854775808", "number too large to fit in target type"},
      {"offset=-9223372036854775809", "number too small to fit in target type"},
      {"limit=10&limit=20", "duplicate field `limit`"},
      {"offset=1&limit=2&offset=1", "duplicate field `offset`"},
      {"limit=x&limit=20", "invalid digit found in string"},  // the first fault met is reported
  };
  for (const PaginationCase& c : cases) {
    SCOPED_TRACE(c.query);
    const auto parsed = parse_pagination(c.query);
    ASSERT_FALSE(parsed.has_value());
    EXPECT_EQ(parsed.error(), std::get<std::string>(c.expected));
  }
}

TEST(Pagination, RejectionIsPlainTextNamingTheReason) {
  // The parentheses around ApiResponse stop the macro from splitting its arguments at the commas
  // inside the braces.
  EXPECT_EQ(
      query_rejection("duplicate field `limit`"),
      (ApiResponse{400, "text/plain; charset=utf-8", "Failed to deserialize query string: duplicate field `limit`"}));
}

TEST(Pagination, FormDecodingOfComponents) {
  // Escapes that are cut short or not hexadecimal stay as they are, and hex digits may be in
  // either case. A byte that is not valid UTF-8, here ff, turns into U+FFFD, which is ef bf bd.
  const std::pair<std::string, std::string> cases[] = {
      {"a+b", "a b"},          {"%41%62", "Ab"}, {"100%", "100%"},
      {"%zz1", "%zz1"},        {"%4", "%4"},     {"%e2%9C%93", "\xe2\x9c\x93"},
      {"%ff", "\xef\xbf\xbd"},
  };
  for (const auto& [raw, decoded] : cases) EXPECT_EQ(form_decode(raw), decoded) << raw;
}

}  // namespace
}  // namespace vexo::server
