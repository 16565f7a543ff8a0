/*
 * Feeds a table of texts to expand_env_placeholders and compares either the expansion or the exact
 * error message. The variables are set or removed first and stay so for the whole table.
 */
#include "config/env_placeholders.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/temp_dir.hpp"

namespace vexo::config {
namespace {

TEST(EnvPlaceholdersTest, ExpandsEachFormInOneLeftToRightPass) {
  // A nullopt removes the variable, so the surrounding environment cannot change the outcome.
  // VX_BAD holds an invalid byte and a quote, both of which the error message must show escaped.
  const std::vector<std::pair<std::string, std::optional<std::string>>> environment = {
      {"VX_SET", "value"},      {"VX_EMPTY", ""},       {"VX_UNSET", std::nullopt}, {"VX_B", std::nullopt},
      {"VX_DOLLAR", "$VX_SET"}, {"VX_BAD", "ok\xff\""}, {"\xce\xa9x", "omega"},     {"VX_A_1", "run"},
  };
  // The guards have to live until the test ends. Holding them by pointer lets the vector grow
  // without moving the guards themselves.
  std::vector<std::unique_ptr<test::EnvGuard>> guards;
  for (const auto& [name, value] : environment) guards.push_back(std::make_unique<test::EnvGuard>(name, value));

  const std::string not_found = "' up: environment variable not found";
  // In "${VX_UNSET:-a:-b}" the first ":-" splits name and default, leaving "a:-b". In
  // "${VX_UNSET:-${VX_B}}" the default is "${VX_B", and the last brace follows as plain text. A
  // ":-" right at the start separates nothing and belongs to the name.
  const struct {
    std::string input;
    std::string expected;  // the expansion, or the error text when failing
    bool ok;
  } cases[] = {
      {"no placeholders at all", "no placeholders at all", true},
      {"${VX_SET}", "value", true},
      {"a${VX_SET}b${VX_SET}", "avaluebvalue", true},
      {"${VX_SET:-other}", "value", true},
      {"${VX_EMPTY:-other}", "", true},  // an empty value is still a value
      {"${VX_UNSET:-other}", "other", true},
      {"${VX_UNSET:-}", "", true},
      {"${VX_UNSET:-a:-b}", "a:-b", true},
      {"${VX_UNSET:-http://h:1/p}", "http://h:1/p", true},
      {"${VX_UNSET}", "error looking key 'VX_UNSET" + not_found, false},
      {"${:-VX_SET}", "error looking key ':-VX_SET" + not_found, false},
      {"${}", "error looking key '" + not_found, false},
      {"$VX_SET", "value", true},
      {"$VX_SET.suffix", "value.suffix", true},
      {"$VX_A_1-x", "run-x", true},
      {"$\xce\xa9x!", "omega!", true},  // names are letters and digits in the Unicode sense
      {"$VX_UNSET", "error looking key 'VX_UNSET" + not_found, false},
      {"$$", "$", true},
      {"$$VX_SET", "$VX_SET", true},
      {"cost: 5 $", "cost: 5 $", true},
      {"a $ b", "a $ b", true},
      {"$-x", "$-x", true},
      {"${ never closed", "${ never closed", true},
      {"${VX_SET", "${VX_SET", true},
      {"${VX_DOLLAR}", "$VX_SET", true},  // inserted values are not scanned again
      // The first '}' closes the placeholder; the inner one is not a placeholder of its own.
      {"${VX_UNSET:-${VX_B}}", "${VX_B}", true},
      {"${VX_BAD:-fallback}", "fallback", true},
      {"${VX_BAD}", "error looking key 'VX_BAD' up: environment variable was not valid unicode: \"ok\\xFF\\\"\"",
       false},
      {"$VX_BAD", "error looking key 'VX_BAD' up: environment variable was not valid unicode: \"ok\\xFF\\\"\"", false},
  };
  for (const auto& c : cases) {
    auto result = expand_env_placeholders(c.input);
    // The outcome is asserted first, because the next line reads the value or the error according
    // to what was expected.
    ASSERT_EQ(result.has_value(), c.ok) << c.input << " -> " << (result ? *result : result.error());
    EXPECT_EQ(c.ok ? *result : result.error(), c.expected) << c.input;
  }
}

}  // namespace
}  // namespace vexo::config
