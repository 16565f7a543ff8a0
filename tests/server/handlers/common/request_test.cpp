// Reading request bodies and answering handler outcomes, shared by every handler family.
#include "server/handlers/common/request.hpp"

#include <gtest/gtest.h>

namespace vexo::server::handlers {
namespace {

TEST(HandlerRequest, JsonContentTypes) {
  struct Case {
    std::optional<std::string_view> type;
    bool json;
  };
  // Case, surrounding blanks and parameters do not matter, and a +json suffix counts when a name
  // stands before it: application/vnd.api+json passes, application/+json does not. A request
  // without the header is refused too.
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

TEST(HandlerRequest, DeepOrMalformedBodiesAreRefusedAsBadRequests) {
  // The 100000 brackets are balanced and so well-formed; their refusal has to come from the
  // nesting depth. The other bodies fail on a trailing comma, a byte order mark and a byte that is
  // not valid UTF-8.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  for (const std::string_view text : {std::string_view(deep), std::string_view("{\"a\":1,}"),
                                      std::string_view("\xEF\xBB\xBF{}"), std::string_view("{\"a\":\"\xFF\"}")}) {
    const auto read = read_json_body({"application/json", text});
    ASSERT_FALSE(read.has_value()) << text.substr(0, 20);
    EXPECT_EQ(read.error().status, 400);
  }
}

TEST(HandlerRequest, StringMemberTakesTheLastRepeatedKey) {
  const auto value = read_json_body({"application/json", R"({"title":"a","title":"b","n":1})"});
  ASSERT_TRUE(value);
  EXPECT_EQ(string_member(*value, "title"), "b");
  // A member of another type reads as absent: the number 1 is not turned into text.
  EXPECT_EQ(string_member(*value, "n"), std::nullopt);
  EXPECT_EQ(string_member(*value, "missing"), std::nullopt);
}

}  // namespace
}  // namespace vexo::server::handlers
