/*
 * Converts schedule texts, in cron form or in plain words, to seven-field cron strings and
 * compares them with a table. Each result then goes through the scheduler's own parser and, where
 * the table states a time, through next_after in UTC, so a string that looks right but fires at
 * another time fails too. The two helpers that pick a number or a time of day out of a text are
 * tested separately at their limits.
 */
#include "tools/role/schedule_cron.hpp"

#include <gtest/gtest.h>

#include <optional>

#include "common/cron.hpp"
#include "common/zone.hpp"

namespace vexo::tools::role_tool {
namespace {

// A fixed local time the schedule must fire at: hour, minute and, for weekly rules, the days of the week.
struct FiresAt {
  int hour;
  int minute;
  // Set both bounds or neither: the test looks only at this one before it dereferences the other.
  std::optional<int> only_weekday_from = std::nullopt;  // first allowed day (Sunday 0)
  std::optional<int> only_weekday_to = std::nullopt;    // last allowed day
};

struct ScheduleCase {
  const char* text;
  const char* cron;
  // Empty for rules that fire more than once a day, since they have no single hour and minute to
  // compare.
  std::optional<FiresAt> fires;
};

// Five cron fields get a 0 for seconds in front and a * for the year at the end, so "30 9 * * 1-5"
// becomes "0 30 9 * * 1-5 *". Seven fields stay as they are apart from collapsed spaces and lower
// case. A clock time inside a cron text is split and swapped: 9:30 becomes minute 30, hour 9.
const ScheduleCase kCases[] = {
    {"0 7 * * *", "0 0 7 * * * *", FiresAt{7, 0}},
    {"0 0 7 * * * *", "0 0 7 * * * *", FiresAt{7, 0}},
    {"  0 0   7 * * * *  ", "0 0 7 * * * *", FiresAt{7, 0}},
    {"0 9:30 * * *", "0 30 9 * * * *", FiresAt{9, 30}},
    {"9:30 * * *", "0 30 9 * * * *", FiresAt{9, 30}},
    {"0 0 9 * * MON-FRI *", "0 0 9 * * mon-fri *", FiresAt{9, 0, 1, 5}},
    {"*/5 * * * *", "0 */5 * * * * *", std::nullopt},
    {"30 9 * * 1-5", "0 30 9 * * 1-5 *", FiresAt{9, 30, 1, 5}},
    {"every 30 seconds", "*/30 * * * * * *", std::nullopt},
    {"every 2 minutes", "0 */2 * * * * *", std::nullopt},
    {"every 90 minutes", "0 */90 * * * * *", std::nullopt},
    {"hourly", "0 0 * * * * *", std::nullopt},
    {"every 2 hours", "0 0 */2 * * * *", std::nullopt},
    {"Daily at 7AM", "0 0 7 * * * *", FiresAt{7, 0}},
    {"daily at 6pm", "0 0 18 * * * *", FiresAt{18, 0}},
    {"daily at 9:30pm", "0 30 21 * * * *", FiresAt{21, 30}},
    {"daily at 18:05", "0 5 18 * * * *", FiresAt{18, 5}},
    {"daily", "0 0 0 * * * *", FiresAt{0, 0}},
    {"at 12am", "0 0 0 * * * *", FiresAt{0, 0}},
    {"at 12pm", "0 0 12 * * * *", FiresAt{12, 0}},
    {"at 19", "0 0 19 * * * *", FiresAt{19, 0}},
    {"at 30", "0 0 0 * * * *", FiresAt{0, 0}},
    {"weekly", "0 0 0 * * 0 *", FiresAt{0, 0, 0, 0}},
    {"every weekday at 9:30am", "0 30 9 * * 1-5 *", FiresAt{9, 30, 1, 5}},
    // A missing count means every one; "day" as a word is daily; "weekday(s)" takes the human path; "am"
    // turns 12 into 0 in the colon form too.
    {"every minute", "0 * * * * * *", std::nullopt},
    {"every second", "* * * * * * *", std::nullopt},
    {"every day at 7am", "0 0 7 * * * *", FiresAt{7, 0}},
    {"weekdays at 9:30am", "0 30 9 * * 1-5 *", FiresAt{9, 30, 1, 5}},
    {"daily at 12:30am", "0 30 0 * * * *", FiresAt{0, 30}},
    {"every 2 days", "0 0 9 * * * *", FiresAt{9, 0}},
};

// Day 0 of Unix time was a Thursday, which is 4 when Sunday is 0. For 1,700,000,000 the day number
// is 19675, and (19675 + 4) % 7 gives 2, a Tuesday. Holds for times from 0 on.
int weekday_of(std::int64_t unix_seconds) { return static_cast<int>((unix_seconds / 86400 + 4) % 7); }

TEST(ScheduleToCron, TableAndTheSchedulerReadsEveryResultAsMeant) {
  const auto* utc = common::zone::find_zone("UTC");
  ASSERT_NE(utc, nullptr);
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    const std::string cron = schedule_to_cron(c.text);
    EXPECT_EQ(cron, c.cron);
    const auto parsed = common::cron::parse(cron);
    ASSERT_TRUE(parsed.has_value()) << parsed.error();
    if (!c.fires) continue;
    // Seven firings in a row from a fixed instant: each at the stated local time on an allowed day.
    std::int64_t after = 1'700'000'000;
    // Seven firings from a Tuesday cross a weekend, so a Monday to Friday rule has to show that it
    // skips Saturday and Sunday.
    for (int i = 0; i < 7; ++i) {
      const auto next = common::cron::next_after(*parsed, after, utc);
      ASSERT_TRUE(next.has_value());
      // Plain division gives the local hour only because the zone is UTC and has no offset.
      EXPECT_EQ(*next % 86400 / 3600, c.fires->hour);
      EXPECT_EQ(*next % 3600 / 60, c.fires->minute);
      EXPECT_EQ(*next % 60, 0);
      if (c.fires->only_weekday_from) {
        EXPECT_GE(weekday_of(*next), *c.fires->only_weekday_from);
        EXPECT_LE(weekday_of(*next), *c.fires->only_weekday_to);
      }
      after = *next;
    }
  }
}

TEST(ScheduleToCron, CronPathPadsOtherFieldCountsAndKeepsWords) {
  EXPECT_EQ(schedule_to_cron("0 0 7 * * *"), "0 0 0 7 * * *");
  // Two fields are taken as minute and hour, with a 0 in front and * filling the rest.
  EXPECT_EQ(schedule_to_cron("5 4"), "0 5 4 * * * *");
}

TEST(ExtractNumber, FirstWholeUnsignedWord) {
  // The whole word has to be a number, so "30s" is passed over and 5 is taken. A plus sign is
  // accepted and a minus sign is not. 4294967295 is the largest 32-bit value; one more gives no
  // result. The no-break space separates words like an ordinary one.
  const std::pair<const char*, std::optional<std::uint32_t>> cases[] = {
      {"every 30 seconds", 30},
      {"every +7 minutes", 7},
      {"every 30s or 5", 5},
      {"every - 3", 3},
      {"4294967295", 4294967295u},
      {"4294967296", std::nullopt},
      {"every -3 minutes", std::nullopt},
      {"every + minutes", std::nullopt},
      {"every\u00a012 hours", 12},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(extract_number(text), expected) << text;
}

TEST(ParseTimeOfDay, ColonSuffixAndBareHourForms) {
  // "pm" adds 12 unless the hour is 12, and "am" turns 12 into 0, so 9:30pm gives 21 and 12:15am
  // gives 0. Results are strings without leading zeros: "09:05" gives "9" and "5". With no usable
  // time both parts are "0".
  const std::pair<const char*, std::pair<std::string, std::string>> cases[] = {
      {"daily at 9:30pm", {"21", "30"}}, {"at 09:05", {"9", "5"}},     {"at 12:15am", {"0", "15"}},
      {"at 12:15pm", {"12", "15"}},      {"at 7am", {"7", "0"}},       {"at 12am", {"0", "0"}},
      {"at 25pm", {"25", "0"}},          {"at 30 then 7", {"7", "0"}}, {"daily", {"0", "0"}},
      {"noon at x", {"0", "0"}},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(parse_time_of_day(text), expected) << text;
}

}  // namespace
}  // namespace vexo::tools::role_tool
