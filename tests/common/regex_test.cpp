#include "common/regex.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vexo::common {
namespace {

TEST(RegexTest, SearchesWithUnicodeClassesAndCaseOptions) {
  struct Case {
    std::string pattern;
    bool caseless;
    std::string subject;
    bool expected;
  };
  const std::vector<Case> cases = {
      {"alpha", false, "the alphabet", true},
      {"^alpha", false, "the alphabet", false},
      {"ALPHA", true, "the alphabet", true},
      {"ALPHA", false, "the alphabet", false},
      {"\\bété\\b", false, "un été chaud", true},  // \b and \w know accented letters
      {"^\\w+$", false, "\u0436\u0438\u0437\u043d\u044c", true},
      {"(?i)STRASSE", false, "strasse", true},
      {"\\s", false, "a\u00a0b", true},  // a no-break space is white space
      {"-e", false, "use -e here", true},
  };
  for (const auto& c : cases) {
    auto regex = Regex::compile(c.pattern, {.caseless = c.caseless});
    ASSERT_TRUE(regex.has_value()) << c.pattern << ": " << regex.error();
    EXPECT_EQ(regex->search(c.subject), c.expected) << c.pattern << " in " << c.subject;
  }
}

TEST(RegexTest, ReportsBadPatternsAndGivesUpAtTheMatchLimit) {
  const auto bad = Regex::compile("(unclosed");
  ASSERT_FALSE(bad.has_value());
  EXPECT_NE(bad.error().find("missing closing parenthesis"), std::string::npos) << bad.error();

  // Nested quantifiers backtrack exponentially on a near miss: the limit turns that into "no match".
  auto slow = Regex::compile("^(a+)+$", {.match_limit = 10'000});
  ASSERT_TRUE(slow.has_value());
  EXPECT_FALSE(slow->search(std::string(40, 'a') + "!"));
  EXPECT_TRUE(slow->search(std::string(40, 'a')));
  EXPECT_FALSE(slow->search("\xff"));  // not UTF-8: no match
}

}  // namespace
}  // namespace vexo::common
