/*
 * Pins how loosely or strictly the organizer's JSON input is read. The first test walks through
 * accepted and refused objects field by field, the second covers the positional array form and
 * optional numbers. A refused input yields an error text that names the expected type, not a
 * partly filled value.
 */
#include "tools/organizer/input.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace vexo::tools::organizer {
namespace {

using Json = nlohmann::json;

TEST(OrganizerInputTest, RecipientsCcAndNumbersAreReadStrictly) {
  struct Case {
    Json input;
    std::vector<std::string> to;  // when read
    std::string error_part;       // when refused
  };
  // A lone string for "to" becomes a list of one, and empty strings are dropped, but "cc" insists
  // on an array. Numbers must be JSON integers that fit: 1.0 is refused although it is whole, and
  // 3000000000 exceeds the 32-bit maximum of 2147483647. An odd value under "path" does not make
  // the read fail.
  const std::vector<Case> cases = {
      {{{"to", "a@x.org"}}, {"a@x.org"}, ""},
      {{{"to", ""}}, {}, ""},
      {{{"to", Json::array({"", ""})}}, {}, ""},
      {{{"to", Json::array({"a@x.org", "", "b@x.org"})}}, {"a@x.org", "b@x.org"}, ""},
      {{{"to", nullptr}}, {}, ""},
      {{{"to", 5}}, {}, "a string or array of strings"},
      {{{"to", Json::array({"a", 1})}}, {}, "a string or array of strings"},
      {{{"cc", "a@x.org"}}, {}, "invalid type: string \"a@x.org\", expected a sequence"},
      {{{"priority", 2.5}}, {}, "expected i32"},
      {{{"priority", 3000000000LL}}, {}, "expected i32"},
      {{{"limit", 1.0}}, {}, "expected i64"},
      {{{"subject", nullptr}}, {}, "invalid type: null, expected a string"},
      {{{"path", 7}, {"action", "send"}}, {}, ""},
      {Json("send"), {}, "expected struct OrganizerInput"},
  };
  for (const auto& c : cases) {
    const auto read = OrganizerInput::deserialize(c.input);
    if (c.error_part.empty()) {
      ASSERT_TRUE(read) << c.input << ": " << read.error();
      EXPECT_EQ(read->to, c.to) << c.input;
    } else {
      ASSERT_FALSE(read) << c.input;
      EXPECT_NE(read.error().find(c.error_part), std::string::npos) << read.error();
    }
  }
}

TEST(OrganizerInputTest, AnArrayIsReadInDeclarationOrderAndNullNumbersAreNone) {
  // The positions stand for action, resource, to and cc; the fields after them may be left off.
  const auto read = OrganizerInput::deserialize(Json::array({"send", "mail", "a@x.org", Json::array({"c@x.org"})}));
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->action, "send");
  EXPECT_EQ(read->resource, "mail");
  EXPECT_EQ(read->to, std::vector<std::string>{"a@x.org"});
  EXPECT_EQ(read->cc, std::vector<std::string>{"c@x.org"});
  // Null is accepted for an optional number, unlike for subject above. A negative limit is kept as
  // given.
  const auto numbers = OrganizerInput::deserialize({{"days", nullptr}, {"limit", -4}, {"priority", 7}});
  ASSERT_TRUE(numbers) << numbers.error();
  EXPECT_EQ(numbers->days, std::nullopt);
  EXPECT_EQ(numbers->limit, -4);
  EXPECT_EQ(numbers->priority, 7);
}

}  // namespace
}  // namespace vexo::tools::organizer
