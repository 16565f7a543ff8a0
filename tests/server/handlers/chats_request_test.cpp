// Reading chat request bodies and query records.
#include "server/handlers/chats_request.hpp"

#include <gtest/gtest.h>

namespace vexo::server::handlers::chats {
namespace {

// Case, surrounding spaces and parameters are ignored. Besides application/json, a type ending in
// +json is accepted, but only with a name before the plus, so application/+json fails. A missing
// header counts as not JSON.
TEST(ChatsRequest, JsonContentTypes) {
  struct Case {
    std::optional<std::string_view> type;
    bool json;
  };
  const Case cases[] = {
      {"application/json", true},
      {"application/json; charset=utf-8", true},
      {"  Application/JSON ;charset=UTF-8", true},
      {"application/vnd.api+json", true},
      {"application/+json", false},
      {"text/json", false},
      {"application/jsonp", false},
      {"application/x-www-form-urlencoded", false},
      {"json", false},
      {"", false},
      {std::nullopt, false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_json_content_type(c.type), c.json) << c.type.value_or("<none>");
}

// The content type is right in each case, so the refusal comes from the text: nesting too deep, a
// trailing comma, a byte order mark, or a byte that is not UTF-8.
TEST(ChatsRequest, DeepOrMalformedBodiesAreRefusedAsBadRequests) {
  // The brackets balance, so depth alone is the reason for refusal. The string must outlive the
  // loop, which only views it.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  for (const std::string_view text : {std::string_view(deep), std::string_view("{\"a\":1,}"),
                                      std::string_view("\xEF\xBB\xBF{}"), std::string_view("{\"a\":\"\xFF\"}")}) {
    const auto read = read_json_body({"application/json", text});
    ASSERT_FALSE(read.has_value()) << text.substr(0, 20);
    EXPECT_EQ(read.error().status, 400);
  }
}

// In a body the last of two equal keys wins, whereas a repeated known query key is an error. A
// member that is not a string reads the same as a missing one.
TEST(ChatsRequest, StringMemberTakesTheLastRepeatedKey) {
  const auto value = read_json_body({"application/json", R"({"title":"a","title":"b","n":1})"});
  ASSERT_TRUE(value);
  EXPECT_EQ(string_member(*value, "title"), "b");
  EXPECT_EQ(string_member(*value, "n"), std::nullopt);
  EXPECT_EQ(string_member(*value, "missing"), std::nullopt);
}

// Plus signs and percent escapes are decoded after the split at &, so a%26 stays inside the value
// of q. Empty pairs and unknown keys are skipped.
TEST(ChatsRequest, SearchQueryKeys) {
  struct Case {
    std::string_view query;
    std::string q;
    std::optional<std::string> chat_id;
    std::int64_t limit;
    std::int64_t offset;
  };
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
  // The largest 64-bit signed value has 19 digits; this one has 20.
  EXPECT_EQ(parse_search_query("limit=99999999999999999999").error(), "number too large to fit in target type");
}

// Without a limit the result is 20, not the 50 of the search, and -1 is passed on as given.
TEST(ChatsRequest, CompanionLimitIgnoresEveryOtherKey) {
  EXPECT_EQ(parse_companion_limit(""), 20);
  EXPECT_EQ(parse_companion_limit("offset=bad&x=1"), 20);
  EXPECT_EQ(parse_companion_limit("limit=-1"), -1);
  EXPECT_EQ(parse_companion_limit("limit=7&offset=7&offset=8"), 7);
  EXPECT_EQ(parse_companion_limit("limit=1&limit=1").error(), "duplicate field `limit`");
}

}  // namespace
}  // namespace vexo::server::handlers::chats
