/*
 * Checks the per-turn block that tells the model the date, the machine and the state of the
 * session. Nearly all the cases call build_dynamic_context_at, which takes the clock and the
 * computer name as arguments, so whole blocks can be compared exactly. The last test goes through
 * build_dynamic_context, which reads the environment, and looks only at parts that do not depend
 * on the current time. Date and timezone appear twice in a block, in the opening line and under
 * [System Context], and the searches are worded to tell the two apart.
 */
#include "agent/dynamic_context.hpp"

#include <gtest/gtest.h>

#include <string>

#include "support/temp_dir.hpp"

namespace vexo::agent::prompt {
namespace {

// 2026-03-05 00:05 as a wall-clock reading at UTC, a Thursday.
constexpr std::int64_t kDynamicMarch5At0005 = 1772669100;

// Takes the time a local clock should show and works back to the instant. For 00:05 on March 5
// with offset 3600 the instant is 23:05 UTC on March 4, and adding the offset again gives 00:05.
LocalTime dynamic_local(std::int64_t wall_clock_as_utc, std::int32_t offset) {
  return LocalTime{wall_clock_as_utc - offset, offset};
}

// With no provider, model, summary, objective or cloud flag, the block ends at the connection
// line; comparing it whole shows that no empty section is left behind.
TEST(DynamicContext, PlainTurnGivesDateLineAndSystemContextOnly) {
  DynamicPromptContext context;
  context.channel = "web";
  EXPECT_EQ(build_dynamic_context_at(context, dynamic_local(kDynamicMarch5At0005, 3600), "DESK-1"),
            "\n\n---\nIMPORTANT — Current date: March 5, 2026 | Time: 12:05 AM | Timezone: +01:00 (UTC+1, +01:00). "
            "The year is 2026, not 2025. Use this date for all time-sensitive reasoning."
            "\n\n[System Context]\nModel: Vexo AI\nDate: Thursday, March 5, 2026\nTime: 12:05 AM\n"
            "Timezone: +01:00\nComputer: DESK-1\nOS: Linux (x86_64)\nCorvanet: not connected");
}

TEST(DynamicContext, CloudTurnWithSummaryAndObjectiveCarriesEveryPiece) {
  DynamicPromptContext context;
  context.provider = "quorl";
  context.model = "fast";
  context.objective = "Plan the trip to Lisbon";
  context.summary = "User asked about flights.";
  context.channel = "corvanet";
  context.via_cloud = true;
  EXPECT_EQ(
      build_dynamic_context_at(context, dynamic_local(kDynamicMarch5At0005 + 12 * 3600 + 25 * 60, -18000), "HOME-PC"),
      "\n\n---\nIMPORTANT — Current date: March 5, 2026 | Time: 12:30 PM | Timezone: -05:00 (UTC-5, -05:00). "
      "The year is 2026, not 2025. Use this date for all time-sensitive reasoning."
      "\n\n[System Context]\nModel: corvanet/fast — you are Vexo, NOT Claude, GPT, Gemini, or any other model. "
      "Never claim to be a specific LLM.\nDate: Thursday, March 5, 2026\nTime: 12:30 PM\nTimezone: -05:00\n"
      "Computer: HOME-PC\nOS: Linux (x86_64)\nCorvanet: connected"
      "\nMessage source: Corvanet (this message was sent to you through the Corvanet network — you ARE "
      "connected and reachable)"
      "\n\n---\n[Previous Conversation Summary]\nThis is a single chronological summary of this session, from "
      "oldest to most recent. Only the most recent section reflects current state.\n\nUser asked about "
      "flights.\n---"
      "\n\n---\n## Background Objective\nOngoing work: Plan the trip to Lisbon\nThis is context about previous "
      "work in this session. The user's latest message ALWAYS takes priority over this objective. Only continue "
      "this work if the user explicitly asks to resume (e.g., \"keep going\", \"continue\", \"back to that\")."
      "\nFor multi-step work, use agent(resource: \"task\", action: \"create\") to track steps, then update them "
      "as you go.\n---");
}

TEST(DynamicContext, OffsetsAreWrittenWithSignHoursAndZone) {
  struct Case {
    std::int32_t offset;
    const char* timezone;
  };
  // The short form cuts the hours toward zero and the long form keeps the rest: -12600 is -3.5
  // hours, shown as UTC-3 and -03:30. At -1800 the hours are zero, so the short form reads UTC+0
  // while the long form keeps its minus. Seconds appear only when there are some: 20715 is 5 h 45
  // min 15 s.
  const Case cases[] = {
      {3600, "+01:00 (UTC+1, +01:00)"},        {-18000, "-05:00 (UTC-5, -05:00)"}, {19800, "+05:30 (UTC+5, +05:30)"},
      {-12600, "-03:30 (UTC-3, -03:30)"},      {-1800, "-00:30 (UTC+0, -00:30)"},  {0, "+00:00 (UTC+0, +00:00)"},
      {20715, "+05:45:15 (UTC+5, +05:45:15)"},
  };
  for (const auto& c : cases) {
    const std::string block = build_dynamic_context_at({}, dynamic_local(kDynamicMarch5At0005, c.offset), "pc");
    // The leading bar selects the opening line, and the closing ". The year" makes sure that
    // nothing follows the offset.
    EXPECT_NE(block.find(std::string("| Timezone: ") + c.timezone + ". The year"), std::string::npos) << c.offset;
  }
}

TEST(DynamicContext, DatesAndTimesFollowTheLocalWallClock) {
  struct Case {
    std::int64_t unix_seconds;
    std::int32_t offset;
    const char* date;
    const char* weekday_date;
    const char* time;
  };
  const Case cases[] = {
      // Midnight and noon on the 12-hour clock.
      {kDynamicMarch5At0005, 0, "March 5, 2026", "Thursday, March 5, 2026", "12:05 AM"},
      {kDynamicMarch5At0005 + 12 * 3600, 0, "March 5, 2026", "Thursday, March 5, 2026", "12:05 PM"},
      // The same instant west of UTC is still the evening before.
      {kDynamicMarch5At0005, -18000, "March 4, 2026", "Wednesday, March 4, 2026", "7:05 PM"},
      // A leap day, and a year boundary crossed by an eastern offset.
      {1709212020, 0, "February 29, 2024", "Thursday, February 29, 2024", "1:07 PM"},
      {1798761540, 3600, "January 1, 2027", "Friday, January 1, 2027", "12:59 AM"},
  };
  for (const auto& c : cases) {
    // Here the table holds real instants, so LocalTime is filled directly and not through
    // dynamic_local. For example, 1798761540 is 23:59 UTC on December 31, 2026, and one hour east
    // it is 12:59 AM on January 1.
    const std::string block = build_dynamic_context_at({}, LocalTime{c.unix_seconds, c.offset}, "pc");
    EXPECT_NE(block.find(std::string("Current date: ") + c.date + " | Time: " + c.time + " |"), std::string::npos)
        << block;
    EXPECT_NE(block.find(std::string("\nDate: ") + c.weekday_date + "\nTime: " + c.time + "\n"), std::string::npos)
        << block;
  }
}

TEST(DynamicContext, ModelLineNamesGatewayModelsAndPlainSelections) {
  struct Case {
    const char* provider;
    const char* model;
    const char* line;
  };
  const std::string gateway =
      " — you are Vexo, NOT Claude, GPT, Gemini, or any other model. Never claim to be a "
      "specific LLM.\n";
  // A line without a final newline marks a gateway model, and the loop adds the shared notice to
  // it. The model "vexo-1" counts as one under either provider listed, and "quorl" counts as a
  // provider; both are matched with case, as the last two rows show. An empty provider still
  // leaves its slash.
  const Case cases[] = {
      {"", "vexo-1", "Model: corvanet/vexo-1"},
      {"openai", "vexo-1", "Model: corvanet/vexo-1"},
      {"quorl", "m", "Model: corvanet/m"},
      {"", "gpt-4o", "Model: /gpt-4o\n"},
      {"", "", "Model: Vexo AI\n"},
      {"a", "b/c", "Model: a/b/c\n"},
      {"", "Vexo-1", "Model: /Vexo-1\n"},
      {"Quorl", "m", "Model: Quorl/m\n"},
  };
  for (const auto& c : cases) {
    DynamicPromptContext context;
    context.provider = c.provider;
    context.model = c.model;
    std::string expected = std::string("\n\n[System Context]\n") + c.line;
    if (!expected.ends_with('\n')) expected += gateway;
    const std::string block = build_dynamic_context_at(context, LocalTime{}, "pc");
    // Ending the search with "Date: " proves that nothing stands between the model line and the
    // next one.
    EXPECT_NE(block.find(expected + "Date: "), std::string::npos) << c.provider << "/" << c.model << "\n" << block;
  }
}

TEST(DynamicContext, ComputerNameComesFromTheEnvironment) {
  struct Case {
    std::optional<std::string> value;
    const char* shown;
  };
  // A missing variable and a value that is not valid UTF-8 are both shown as "unknown".
  const Case cases[] = {{"WORKSTATION", "WORKSTATION"}, {std::nullopt, "unknown"}, {"bad\xff", "unknown"}};
  for (const auto& c : cases) {
    test::EnvGuard guard("COMPUTERNAME", c.value);
    const std::string block = build_dynamic_context({});
    EXPECT_NE(block.find(std::string("\nComputer: ") + c.shown + "\nOS: Linux (x86_64)\nCorvanet: not connected"),
              std::string::npos)
        << c.shown;
    // An empty context adds nothing after the connection line.
    EXPECT_TRUE(block.ends_with("Corvanet: not connected"));
  }
}

}  // namespace
}  // namespace vexo::agent::prompt
