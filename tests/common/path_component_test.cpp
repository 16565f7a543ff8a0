// The shared check for names that become path components.
#include "common/path_component.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vexo::common {
namespace {

TEST(PathComponent, AcceptsPlainNamesAndRefusesEverythingThatCouldLeaveTheFolder) {
  struct Case {
    // A std::string rather than a C string, so that the case with an embedded NUL keeps all three
    // of its bytes.
    std::string name;
    bool safe;
  };
  // Device names are refused in either case and also with an extension, as "con" and "Nul.txt"
  // show, while "console", "COM0" and "LPT10" only resemble them and pass.
  const Case cases[] = {
      {"weather", true},
      {"my skill-2.0_x", true},
      {".hidden", true},
      {"console", true},
      {"COM0", true},
      {"LPT10", true},
      {"", false},
      {".", false},
      {"..", false},
      {"a/b", false},
      {"a\\b", false},
      {"C:x", false},
      {std::string("a\0b", 3), false},
      {"tab\there", false},
      {"del\x7f", false},
      {"trailing.", false},
      {"trailing ", false},
      {"CON", false},
      {"con", false},
      {"Nul.txt", false},
      {"com1", false},
      {"LPT9.log", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_safe_path_component(c.name), c.safe) << '"' << c.name << '"';
}

}  // namespace
}  // namespace vexo::common
