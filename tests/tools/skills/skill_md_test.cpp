/*
 * Checks the reading of SKILL.md text in its stages: cutting the YAML head from the body, turning
 * the head into skill fields or the first error, and matching the platform list against the
 * running system. The inputs are strings built in the tests, so no files are involved. Most checks
 * are tables, where the trace or message attached to a row helps to find the one that failed.
 */
#include "tools/skills/skill_md.hpp"

#include <gtest/gtest.h>

namespace vexo::tools::skills {
namespace {

// A newline is added after the front matter, so callers leave out the last one.
std::string skill_md(const std::string& frontmatter, const std::string& body = "Body") {
  return "---\n" + frontmatter + "\n---\n" + body;
}

// Blank space before the opening marker is skipped and the rest of the opening line is dropped,
// which is why "--- title" and "----" both work. The head ends at the first line that starts with
// "---", whatever follows on it, and the body is trimmed at both ends.
TEST(SplitFrontmatter, SplitsAndTrimsAsDefined) {
  struct Case {
    std::string input;
    std::string yaml;  // empty with an error set
    std::string body;
    std::string error;
  };
  // In "\n----\nx" the first three hyphens close the head, so the fourth starts the body: "-\nx".
  // With Windows line ends the carriage return stays in the YAML but is trimmed from the body. A
  // byte order mark is not blank space, so the opening marker is not found. In "---\n---\nbody"
  // the second marker follows the opening line at once, with no line break left before it, so it
  // does not count as the closing one.
  const Case cases[] = {
      {"\n  \n---\na: 1\n---\nHello", "a: 1", "Hello", ""},
      {"--- title\na: 1\n---\nx", "a: 1", "x", ""},
      {"----\na: 1\n---\nx", "a: 1", "x", ""},
      {"---\r\na: 1\r\n---\r\n\r\nBody\r\n", "a: 1\r", "Body", ""},
      {"---\na: 1\n----\nx", "a: 1", "-\nx", ""},
      {"---\na: 1\n---", "a: 1", "", ""},
      {"---\na: 1\n---\n\n\nline 1\n\nline 2\n\n", "a: 1", "line 1\n\nline 2", ""},
      {"---\ndescription: |\n  text\n---inside\nrest\n---\n", "description: |\n  text", "inside\nrest\n---", ""},
      {"\xEF\xBB\xBF---\na: 1\n---\n", "", "", "no YAML frontmatter found (must start with ---)"},
      {"# Title\n---\n", "", "", "no YAML frontmatter found (must start with ---)"},
      {"---", "", "", "no closing --- found for frontmatter"},
      {"---\n---\nbody", "", "", "no closing --- found for frontmatter"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    auto parts = split_frontmatter(c.input);
    if (!c.error.empty()) {
      ASSERT_FALSE(parts.has_value());
      EXPECT_EQ(parts.error(), c.error);
      // There is no value to look at after an error, so the row ends here.
      continue;
    }
    ASSERT_TRUE(parts.has_value()) << parts.error();
    EXPECT_EQ(parts->yaml, c.yaml);
    EXPECT_EQ(parts->body, c.body);
  }
}

TEST(SplitFrontmatter, RefusesBytesThatAreNotUtf8) {
  // The byte 0xff can't occur in valid UTF-8, so the text is refused before any YAML is read.
  auto parts = split_frontmatter("---\na: \xff\n---\n");
  ASSERT_FALSE(parts.has_value());
  EXPECT_TRUE(parts.error().starts_with("invalid UTF-8: ")) << parts.error();
}

TEST(ParseSkillMd, ReadsEveryFrontMatterField) {
  // The values are picked to show conversions and limits as well as plain copying: an unquoted
  // number as version, mixed types under metadata, and the largest 32-bit integer as priority.
  const std::string text = skill_md(
      "name: pdf-tools\ndescription: Works with PDFs\nlicense: MIT\ncompatibility: needs python\n"
      "allowed-tools: os web\nmetadata:\n  allowed_domains: [a.example, 5]\n  plain: 12\n  quoted: '12'\n"
      "  none: ~\n  flag: true\n  nested: {k: v}\nversion: 2\nauthor: Ann\ndependencies: [base]\n"
      "tags: [docs]\nplatform: [Linux]\ntriggers: [pdf, document]\ncapabilities: [network, storage]\n"
      "priority: 2147483647\nmax_turns: -4\nsource: installed\nenabled: false\npath: /x\n",
      "\n# Use it\n");
  auto skill = parse_skill_md(text);
  ASSERT_TRUE(skill.has_value()) << skill.error();
  EXPECT_EQ(skill->name, "pdf-tools");
  EXPECT_EQ(skill->license, "MIT");
  EXPECT_EQ(skill->compatibility, "needs python");
  EXPECT_EQ(skill->allowed_tools, "os web");
  // Metadata keeps the YAML types: 12 stays a number, '12' stays a string and ~ becomes null.
  // Comparing as JSON checks nested values and types at once.
  EXPECT_EQ(nlohmann::json(skill->metadata),
            nlohmann::json::parse(R"({"allowed_domains":["a.example",5],"plain":12,"quoted":"12","none":null,)"
                                  R"("flag":true,"nested":{"k":"v"}})"));
  EXPECT_EQ(skill->version, "2");
  EXPECT_EQ(skill->author, "Ann");
  EXPECT_EQ(skill->dependencies, std::vector<std::string>{"base"});
  EXPECT_EQ(skill->tags, std::vector<std::string>{"docs"});
  EXPECT_EQ(skill->platform, std::vector<std::string>{"Linux"});
  EXPECT_EQ(skill->triggers, (std::vector<std::string>{"pdf", "document"}));
  EXPECT_EQ(skill->capabilities, (std::vector<std::string>{"network", "storage"}));
  EXPECT_EQ(skill->priority, 2147483647);
  // Negative turn counts pass through unchanged; the parser sets no lower bound at -4.
  EXPECT_EQ(skill->max_turns, -4);
  EXPECT_EQ(skill->source, SkillSource::Installed);
  EXPECT_EQ(skill->body, "# Use it");
  EXPECT_FALSE(skill->enabled);  // unlisted keys change nothing
  EXPECT_FALSE(skill->path.has_value());
  EXPECT_FALSE(skill->dir.has_value());
}

TEST(ParseSkillMd, DefaultsForAbsentKeys) {
  // A key with nothing after it is null in YAML and gives an empty list or map, not an error.
  auto skill = parse_skill_md(skill_md("name: a1\ndescription: d\nversion: 1.0\ntags:\nmetadata:"));
  ASSERT_TRUE(skill.has_value()) << skill.error();
  // The version is taken as written. Read as a number, 1.0 could come back as "1".
  EXPECT_EQ(skill->version, "1.0");
  EXPECT_TRUE(skill->tags.empty());
  EXPECT_TRUE(skill->metadata.empty());
  EXPECT_EQ(skill->source, SkillSource::User);
  auto plain = parse_skill_md(skill_md("name: a1\ndescription: d"));
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(plain->version, "1.0.0");
}

TEST(ParseSkillMd, RefusesWithTheFirstFailingRule) {
  // The valid description is appended to rows that test something else, so they can't fail for
  // lack of one.
  const std::string d = "\ndescription: d";
  const std::string long_name(65, 'a');
  struct Case {
    std::string frontmatter;
    std::string error;  // exact, or a prefix ending in ": " for YAML reader errors
    bool prefix = false;
  };
  // The rules run in order. Type errors, repeated keys and absent required keys fail in the YAML
  // stage, so a missing description differs from an empty one, which reaches "is required". Both
  // spellings of allowed-tools fill the same field and count as a repeat. For names, length is
  // tested first, then hyphens at the ends, then double hyphens, then the character set. The
  // priority 2147483648 is one above the 32-bit limit.
  const Case cases[] = {
      {"\n", "YAML parse error: ", true},
      {"# only a comment", "YAML parse error: ", true},
      {"- a\n- b", "YAML parse error: ", true},
      {"name: x", "YAML parse error: ", true},
      {"name: a\nname: b" + d, "YAML parse error: ", true},
      {"name: a\nallowed_tools: x\nallowed-tools: y" + d, "YAML parse error: ", true},
      {"name: a\nplatform: windows" + d, "YAML parse error: ", true},
      {"name: a\npriority: 2147483648" + d, "YAML parse error: ", true},
      {"name: a\npriority: 1.5" + d, "YAML parse error: ", true},
      {"name: a\nsource: Installed" + d, "YAML parse error: ", true},
      {"name: ''" + d, "skill name is required"},
      {"name: " + long_name + d, "skill name exceeds 64 characters: 65"},
      {"name: -pdf" + d, "skill name must not start or end with a hyphen"},
      {"name: pdf-" + d, "skill name must not start or end with a hyphen"},
      {"name: '-'" + d, "skill name must not start or end with a hyphen"},
      {"name: pdf--tools" + d, "skill name must not contain consecutive hyphens"},
      {"name: PDF-tools" + d, "skill name must contain only lowercase letters, digits, and hyphens"},
      {"name: pdf_tools" + d, "skill name must contain only lowercase letters, digits, and hyphens"},
      {"name: 'pdf tools'" + d, "skill name must contain only lowercase letters, digits, and hyphens"},
      {"name: a\ndescription:", "skill description is required"},
      {"name: a\ndescription: " + std::string(1025, 'x'), "skill description exceeds 1024 characters: 1025"},
      {"name: a\ncompatibility: " + std::string(501, 'x') + d, "compatibility exceeds 500 characters: 501"},
  };
  for (const auto& c : cases) {
    // Some rows are over a thousand characters long, so the trace shows just the first 80.
    SCOPED_TRACE(c.frontmatter.substr(0, 80));
    auto skill = parse_skill_md(skill_md(c.frontmatter));
    ASSERT_FALSE(skill.has_value());
    if (c.prefix) {
      EXPECT_TRUE(skill.error().starts_with(c.error)) << skill.error();
    } else {
      EXPECT_EQ(skill.error(), c.error);
    }
  }
}

TEST(ParseSkillMd, CountsLengthsInCharacters) {
  // The text has 1000 characters but 2000 bytes. A limit of 1024 counted in bytes would refuse it.
  std::string two_byte;
  for (int i = 0; i < 1000; ++i) two_byte += "\xC3\xA9";  // é
  EXPECT_TRUE(parse_skill_md(skill_md("name: a\ndescription: " + two_byte)).has_value());
  // The limits are inclusive: 64, 1024 and 500 pass here, while 65, 1025 and 501 fail in the table
  // above.
  EXPECT_TRUE(parse_skill_md(skill_md("name: " + std::string(64, 'a') + "\ndescription: d")).has_value());
  EXPECT_TRUE(parse_skill_md(skill_md("name: a\ndescription: " + std::string(1024, 'x'))).has_value());
  EXPECT_TRUE(parse_skill_md(skill_md("name: a\ndescription: d\ncompatibility: " + std::string(500, 'x'))));
  // Only an empty description is refused; one made of blanks passes.
  EXPECT_TRUE(parse_skill_md(skill_md("name: a\ndescription: '   '")).has_value());
}

TEST(PlatformMatches, ComparesWholeEntriesWithThisSystemIgnoringAsciiCase) {
  struct Case {
    std::vector<std::string> platforms;
    bool want;
  };
  // An empty list means no restriction. Otherwise one whole entry has to match: "linux-x64" merely
  // contains the name and " linux" is not trimmed, so both fail. The expected values assume the
  // test runs on Linux.
  const Case cases[] = {
      {{}, true},           {{"linux"}, true},      {{"macos", "LINUX"}, true}, {{"Linux"}, true},
      {{"windows"}, false}, {{"linux-x64"}, false}, {{" linux"}, false},        {{"macos", "windows"}, false},
  };
  // A failure prints only how many entries the list has, which several rows share, so the row has
  // to be found by its expected value as well.
  for (const auto& c : cases) EXPECT_EQ(platform_matches(c.platforms), c.want) << c.platforms.size();
}

}  // namespace
}  // namespace vexo::tools::skills
