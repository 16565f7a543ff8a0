// Reading the chat routes' query records.
#include "server/handlers/chats/chats_request.hpp"

#include <gtest/gtest.h>

namespace vexo::server::handlers::chats {
namespace {

// An absent chat_id reads as nothing, while "chat_id=" reads as an empty string. Limit and offset
// default to 50 and 0, and a negative offset passes through unchanged.
TEST(ChatsRequest, SearchQueryKeys) {
  struct Case {
    std::string_view query;
    std::string q;
    std::optional<std::string> chat_id;
    std::int64_t limit;
    std::int64_t offset;
  };
  // %FF is not valid UTF-8, so it is replaced by U+FFFD, the three bytes EF BF BD, instead of
  // failing the query.
  const Case cases[] = {
      {"", "", std::nullopt, 50, 0},
      {"q=a+b%26c&chat_id=x%2Fy&limit=5&offset=-2", "a b&c", "x/y", 5, -2},
      {"chat_id=&q=", "", "", 50, 0},
      {"q=%FF", "\xEF\xBF\xBD", std::nullopt, 50, 0},
      {"&&q=z&other=1&", "z", std::nullopt, 50, 0},
  };
  for (const auto& c : cases) {
    const auto read = parse_search_query(c.query);
    ASSERT_TRUE(read) << c.query << ": " << read.error();
    EXPECT_EQ(read->q, c.q) << c.query;
    EXPECT_EQ(read->chat_id, c.chat_id) << c.query;
    EXPECT_EQ(read->limit, c.limit) << c.query;
    EXPECT_EQ(read->offset, c.offset) << c.query;
  }
  // Twenty digits do not fit in 64 bits; the value is refused, not clamped.
  EXPECT_EQ(parse_search_query("limit=99999999999999999999").error(), "number too large to fit in target type");
}

// Only limit is read, so a bad or repeated offset does not matter, but a repeated limit is still
// an error.
TEST(ChatsRequest, CompanionLimitIgnoresEveryOtherKey) {
  EXPECT_EQ(parse_companion_limit(""), 20);
  EXPECT_EQ(parse_companion_limit("offset=bad&x=1"), 20);
  EXPECT_EQ(parse_companion_limit("limit=-1"), -1);
  EXPECT_EQ(parse_companion_limit("limit=7&offset=7&offset=8"), 7);
  EXPECT_EQ(parse_companion_limit("limit=1&limit=1").error(), "duplicate field `limit`");
}

}  // namespace
}  // namespace vexo::server::handlers::chats
