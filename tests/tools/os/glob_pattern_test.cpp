#include "tools/os/glob_pattern.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vexo::tools::os {
namespace {

struct GlobCase {
  std::string pattern;
  std::string text;
  GlobMode mode;
  bool matches;
};

TEST(GlobPattern, MatchesWholeTexts) {
  const GlobCase cases[] = {
      {"*.rs", "main.rs", GlobMode::Name, true},
      {"*.rs", "main.rsx", GlobMode::Name, false},
      {"?a[b-d][!x]", "zacy", GlobMode::Name, true},
      {"?a[b-d][!x]", "zacx", GlobMode::Name, false},
      {"src/*.cpp", "src\\a.cpp", GlobMode::Path, true},
      {"src/*.cpp", "src\\a.cpp", GlobMode::Name, false},
      {"*", "a/b/c", GlobMode::Path, true},
      // "**/" stands for any number of directories, none included, each group on its own.
      {"**/*.rs", "a.rs", GlobMode::Path, true},
      {"**/*.rs", "x/y/a.rs", GlobMode::Path, true},
      {"src/**/test/**/*.cpp", "src/test/a.cpp", GlobMode::Path, true},
      {"src/**/test/**/*.cpp", "src/x/test/y/z/a.cpp", GlobMode::Path, true},
      {"src/**/test/**/*.cpp", "src/x/tests/a.cpp", GlobMode::Path, false},
      // Characters of a set are only characters: a "**/" inside one never drops out of it.
      {"[!a**/b]", "*", GlobMode::Name, false},
      {"[!a**/b]", "c", GlobMode::Name, true},
      // Not valid: matches nothing.
      {"[abc", "a", GlobMode::Name, false},
      {"a**/b", "a/b", GlobMode::Path, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(glob_match(c.pattern, c.text, c.mode), c.matches)
        << c.pattern << " ~ " << c.text << (c.mode == GlobMode::Path ? " (path)" : " (name)");
  }
}

// Each "**/" may stand for no directory; trying every combination of them one by one would never end here.
TEST(GlobPattern, ManyDirectoryGroupsMatchWithoutTryingEveryCombination) {
  std::string pattern;
  for (int i = 0; i < 40; ++i) pattern += "**/";
  EXPECT_TRUE(glob_match(pattern + "*.txt", "a/b/c.txt"));
  EXPECT_FALSE(glob_match(pattern + "*.txt", "a/b/c.md"));
  EXPECT_TRUE(glob_match(pattern + "x", "x"));
}

}  // namespace
}  // namespace vexo::tools::os
