/*
 * Checks the advisor's path from definition file to answer. A file is front matter plus a body
 * that becomes the persona; the prompt joins persona, task and a fixed answer format; the reply is
 * then split into sections and a confidence. Parsing a definition is strict and returns an error
 * text, while parsing a reply falls back to defaults.
 */
#include "agent/orchestration/advisors/advisor.hpp"

#include <gtest/gtest.h>

#include "common/text.hpp"

namespace vexo::agent::orchestration::advisors {
namespace {

std::size_t code_points(std::string_view text) {
  std::size_t count = 0;
  // The loop has no step of its own: next_code_point moves pos forward and ends the loop when the
  // text is used up.
  for (std::size_t pos = 0; common::text::next_code_point(text, pos);) ++count;
  return count;
}

TEST(AdvisorTest, ParsesFilesStrictly) {
  struct Case {
    std::string name;
    std::string content;
    std::string error;  // empty: valid; else the start of the error
  };
  // An empty description is accepted but a missing one is not, whereas name and role must also be
  // non-empty. The priority 3000000000 exceeds the signed 32-bit maximum of 2147483647.
  const std::vector<Case> cases = {
      {"minimal", "---\nname: critic\nrole: reviewer\ndescription: \"\"\n---\nBe harsh.", ""},
      {"no description", "---\nname: critic\nrole: reviewer\n---\n", "YAML parse error: missing field `description`"},
      {"empty name", "---\nname: \"\"\nrole: \"\"\ndescription: d\n---\n", "advisor name is required"},
      {"empty role", "---\nname: n\nrole: \"\"\ndescription: d\n---\n", "advisor role is required"},
      {"repeated key", "---\nname: a\nname: b\nrole: r\ndescription: d\n---\n", "YAML parse error: duplicate field"},
      {"priority beyond 32 bits", "---\nname: a\nrole: r\ndescription: d\npriority: 3000000000\n---\n",
       "YAML parse error: invalid value"},
      {"enabled as text", "---\nname: a\nrole: r\ndescription: d\nenabled: \"yes\"\n---\n",
       "YAML parse error: invalid type"},
      {"blank front matter", "---\n\n---\nbody", "YAML parse error: missing field `name`"},
      {"no opening line", "name: a\n", "no YAML frontmatter found"},
      {"no closing line", "---\nname: a\n", "no closing --- found"},
  };
  for (const auto& c : cases) {
    const auto advisor = parse_advisor(c.content);
    if (c.error.empty()) {
      // GoogleTest evaluates the streamed message just on failure, so error() is not read from a
      // successful result.
      EXPECT_TRUE(advisor) << c.name << ": " << advisor.error();
    } else {
      // This has to be an ASSERT, because the next line reads error(), which a successful result
      // does not have.
      ASSERT_FALSE(advisor) << c.name;
      EXPECT_TRUE(advisor.error().starts_with(c.error)) << c.name << ": " << advisor.error();
    }
  }
}

TEST(AdvisorTest, DefaultsAndThePersonaFromTheBodyOnly) {
  const auto advisor = parse_advisor(
      "---\nname: critic\nrole: reviewer\ndescription: d\npersona: ignored\nmodel: x\n---\n\n  Be harsh.\n");
  ASSERT_TRUE(advisor) << advisor.error();
  // The persona key in the front matter has no effect, and blank space around the body is trimmed.
  EXPECT_EQ(advisor->persona, "Be harsh.");
  EXPECT_TRUE(advisor->enabled);
  EXPECT_FALSE(advisor->memory_access);
  EXPECT_EQ(advisor->priority, 0);
  EXPECT_EQ(advisor->timeout_seconds, 30);
  EXPECT_FALSE(advisor->source_path);
}

TEST(AdvisorTest, PromptHasTheFixedHeadingAndFormat) {
  Advisor advisor{.name = "Critic", .role = "critic"};
  const std::string intro = "You are Critic. Your role is: critic.";
  const std::string prompt = advisor.render_prompt("TASK");
  ASSERT_TRUE(prompt.starts_with(intro + "\n\n---\n\n## Current Task\n\nTASK"));
  // The heading block is 24 bytes long: 2 + 3 + 2 for the rule and its newlines, 15 for the title
  // and 2 more newlines. The 4 added below skips TASK.
  const std::string_view heading = std::string_view(prompt).substr(intro.size(), 24);
  EXPECT_EQ(heading, "\n\n---\n\n## Current Task\n\n");
  const std::string_view format = std::string_view(prompt).substr(intro.size() + 24 + 4);
  // Pins the length of the fixed format text without repeating it, so a change to that text needs
  // a new number here.
  EXPECT_EQ(code_points(format), 397u);
  EXPECT_TRUE(format.ends_with("Be direct. No fluff. Focus on what matters."));
  advisor.persona = "Persona text";
  EXPECT_TRUE(advisor.render_prompt("T").starts_with("Persona text\n\n---"));
}

TEST(AdvisorTest, ConfidenceLines) {
  // The line must begin with the word, apart from blanks, list numbers or bold marks, so "My
  // confidence: 9" gives the default 5. The first number after the word counts, which is 1 in
  // "(1-10): 7", and 0 is raised to 1. A line without a number is passed over, and the first line
  // with one wins.
  const std::vector<std::pair<std::string, int>> cases = {
      {"Confidence: 10/10", 10}, {"**Confidence**: 8", 8},    {"2. **Confidence**: 8", 8},
      {"  Confidence: 0", 1},    {"Confidence (1-10): 7", 1}, {"Confidence: high\nConfidence: 6", 6},
      {"My confidence: 9", 5},   {"nothing here", 5},         {"Confidence: 4\r\nConfidence: 9", 4},
  };
  for (const auto& [answer, expected] : cases) {
    EXPECT_EQ(AdvisorResponse::parse(answer, "n", "r").confidence, expected) << answer;
  }
}

TEST(AdvisorTest, SectionsByHeading) {
  const auto short_answer = AdvisorResponse::parse("**Risks**: none\n**Suggestion**: wait a day", "n", "r");
  EXPECT_EQ(short_answer.risks, "none");
  EXPECT_EQ(short_answer.suggestion, "wait a day");
  // Without an assessment heading the whole answer serves as the assessment.
  EXPECT_EQ(short_answer.assessment, "**Risks**: none\n**Suggestion**: wait a day");

  const std::string numbered =
      "1. **Assessment**: Looks fine.\n2. **Confidence**: 7\n**Risks**: Data loss.\n## Notes\nmore";
  const auto parsed = AdvisorResponse::parse(numbered, "n", "r");
  // The confidence line does not end a section, so it stays in the assessment, which runs up to
  // the Risks heading.
  EXPECT_EQ(parsed.assessment, "Looks fine.\n2. **Confidence**: 7");
  EXPECT_EQ(parsed.risks, "Data loss.");
  EXPECT_EQ(parsed.confidence, 7);

  EXPECT_EQ(extract_section("RISKS: upper case\nnext", "Risks"), "upper case\nnext");
  // The bold form is preferred even where a plain heading stands earlier in the text.
  EXPECT_EQ(extract_section("Risks: plain first\n**Risks**: bold wins", "Risks"), "bold wins");
  EXPECT_EQ(extract_section("plain text", "Risks"), "");
  EXPECT_EQ(AdvisorResponse::parse("   ", "n", "r").assessment, "   ");
}

}  // namespace
}  // namespace vexo::agent::orchestration::advisors
