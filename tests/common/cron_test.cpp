// Cron schedules: what parses, and the next occurrence in a zone.
#include "common/cron.hpp"

#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "common/zone.hpp"
#include "support/utc_time.hpp"

namespace vexo::common::cron {
namespace {

using test::utc;
using test::utc_text;

// One row of the tables below. When expected is "invalid", only the expression matters, and the
// zone and start time are not looked at.
struct NextCase {
  std::string expression;
  std::string zone;
  std::string from;      // UTC
  std::string expected;  // UTC, "none", or "invalid"
};

// Parses the expression, then asks for the first match after the start time and compares it as UTC
// text. The trace names the row, since every row fails at the same lines.
void check_next(const NextCase& c) {
  SCOPED_TRACE(c.expression + " in " + c.zone + " after " + c.from);
  const auto schedule = parse(c.expression);
  if (c.expected == "invalid") {
    ASSERT_FALSE(schedule);
    EXPECT_EQ(schedule.error(), "Invalid cron expression.");
    return;
  }
  ASSERT_TRUE(schedule) << schedule.error();
  const auto* zone = zone::find_zone(c.zone);
  // Stops here if the zone is unknown, so that a misspelt zone in a table is not taken for a wrong
  // schedule.
  ASSERT_NE(zone, nullptr);
  const auto next = next_after(*schedule, utc(c.from), zone);
  // No match at all is a valid answer, written "none": 30 February never comes, and a year field
  // of 2020 has passed by 2024.
  EXPECT_EQ(next ? utc_text(*next) : "none", c.expected);
}

TEST(Cron, NextOccurrenceInUtc) {
  const NextCase cases[] = {
      {"0 0 0 31 * *", "UTC", "2024-04-15 00:00:00", "2024-05-31 00:00:00"},  // April has no 31st
      {"0 0 0 L * *", "UTC", "2024-04-15 00:00:00", "invalid"},
      {"0 0 12 29 2 *", "UTC", "2023-03-01 00:00:00", "2024-02-29 12:00:00"},
      {"0 0 12 29 2 *", "UTC", "2024-02-29 12:00:00", "2028-02-29 12:00:00"},
      {"0 0 0 30 2 *", "UTC", "2024-01-01 00:00:00", "none"},
      {"59 59 23 31 12 *", "UTC", "2024-12-31 23:59:59", "2025-12-31 23:59:59"},
      {"0 0 0 1 1 * 2020", "UTC", "2024-01-01 00:00:00", "none"},
      {"0 0 0 1 1 * 2030", "UTC", "2024-06-01 00:00:00", "2030-01-01 00:00:00"},
      {"  @yearly ", "UTC", "2024-06-01 00:00:00", "2025-01-01 00:00:00"},
      {"@monthly", "UTC", "2024-06-01 00:00:00", "2024-07-01 00:00:00"},
      {"@weekly", "UTC", "2024-06-05 10:00:00", "2024-06-09 00:00:00"},  // a Sunday
      {"@daily", "UTC", "2024-06-05 10:00:00", "2024-06-06 00:00:00"},
      {"\t@hourly\n", "UTC", "2024-06-05 10:00:00", "2024-06-05 11:00:00"},
      {"@minutely", "UTC", "2024-06-05 10:00:00", "invalid"},
      {"0 0 9 ? * MON-FRI", "UTC", "2024-06-07 09:00:00", "2024-06-10 09:00:00"},  // Fri -> Mon
      {"0 0 9 * jan,Mar sun", "UTC", "2024-01-01 00:00:00", "2024-01-07 09:00:00"},
      {"0 0 0 * * 7", "UTC", "2024-06-05 00:00:00", "2024-06-09 00:00:00"},  // 7 is Sunday
      {"*/20 * * * * *", "UTC", "2024-06-05 10:00:41", "2024-06-05 10:01:00"},
      {"5/20 * * * * *", "UTC", "2024-06-05 10:00:26", "2024-06-05 10:00:45"},
      {"0 10-30/10 * * * *", "UTC", "2024-06-05 10:20:00", "2024-06-05 10:30:00"},
      {"0 0 0 13 * FRI", "UTC", "2024-06-01 00:00:00", "2024-06-07 00:00:00"},   // either day field matches
      {"0 0 0 */2 * FRI", "UTC", "2024-06-01 00:00:00", "2024-06-07 00:00:00"},  // a starred day field: both
      // Five fields are read with a zero second in front.
      {"0 * * * *", "UTC", "2024-06-05 10:00:00", "2024-06-05 11:00:00"},
      {"*/15 * * * *", "UTC", "2024-06-05 10:07:00", "2024-06-05 10:15:00"},
      {"0 9 * * 1-5", "UTC", "2024-06-08 08:00:00", "2024-06-10 09:00:00"},
      // Refusals.
      {"* * * *", "UTC", "2024-01-01 00:00:00", "invalid"},
      {"0 0 0 1 1 * 2030 1", "UTC", "2024-01-01 00:00:00", "invalid"},
      {"*/0 * * * * *", "UTC", "2024-01-01 00:00:00", "invalid"},
      {"60 * * * * *", "UTC", "2024-01-01 00:00:00", "invalid"},
      {"0 0 0 32 * *", "UTC", "2024-01-01 00:00:00", "invalid"},
      {"0 ? * * * *", "UTC", "2024-01-01 00:00:00", "invalid"},
      {"0 0 0 ? * FRI-MON", "UTC", "2024-01-01 00:00:00", "invalid"},
      {"0 0 0 1 1 * 1969", "UTC", "2024-01-01 00:00:00", "invalid"},
      {"0 0 0 1,,2 * *", "UTC", "2024-01-01 00:00:00", "invalid"},
      {"0 0 0 1- * *", "UTC", "2024-01-01 00:00:00", "invalid"},
      {"", "UTC", "2024-01-01 00:00:00", "invalid"},
      {"   ", "UTC", "2024-01-01 00:00:00", "invalid"},
  };
  for (const auto& c : cases) check_next(c);
}

// The fields are matched against local time and the answer is given in UTC. In June, 09:00 is
// 07:00 UTC in Berlin (two hours ahead) and 13:00 UTC in New York (four hours behind). After the
// autumn change Berlin is one hour ahead, so 02:30 on 28 October is 01:30 UTC.
TEST(Cron, LocalTimesFollowTheZoneAndItsClockChanges) {
  const NextCase cases[] = {
      {"0 0 9 * * *", "UTC", "2024-06-05 00:00:00", "2024-06-05 09:00:00"},
      {"0 0 9 * * *", "Europe/Berlin", "2024-06-05 00:00:00", "2024-06-05 07:00:00"},
      {"0 0 9 * * *", "America/New_York", "2024-06-05 00:00:00", "2024-06-05 13:00:00"},
      // 2:30 does not exist in Berlin on 31 March 2024: the next one is on 1 April.
      {"0 30 2 * * *", "Europe/Berlin", "2024-03-30 02:00:00", "2024-04-01 00:30:00"},
      // 2:30 occurs twice on 27 October 2024: it fires at the first (00:30 UTC), not again at 01:30 UTC.
      {"0 30 2 * * *", "Europe/Berlin", "2024-10-26 12:00:00", "2024-10-27 00:30:00"},
      {"0 30 2 * * *", "Europe/Berlin", "2024-10-27 00:30:00", "2024-10-28 01:30:00"},
  };
  for (const auto& c : cases) check_next(c);
}

// TZ belongs to the whole process, so its changes are seen by everything that runs here; the test
// ends with the variable unset.
TEST(Cron, MachineZoneFollowsTzWhenItNamesAKnownZone) {
  // A reference to the machine's zone taken earlier answers with the zone of the moment it is asked.
  const auto machine = zone::ZoneRef::machine();
  ::setenv("TZ", "America/New_York", 1);
  EXPECT_EQ(zone::machine_zone(), zone::find_zone("America/New_York"));
  // The reference was made before TZ was set, so it must look the zone up on each get() and not
  // keep the one it first saw.
  EXPECT_EQ(machine.get(), zone::find_zone("America/New_York"));
  ::setenv("TZ", ":Europe/Berlin", 1);
  // The leading colon that TZ permits is not part of the zone's name.
  EXPECT_EQ(zone::machine_zone(), zone::find_zone("Europe/Berlin"));
  EXPECT_EQ(machine.get(), zone::find_zone("Europe/Berlin"));
  ::setenv("TZ", "Not/AZone", 1);
  // An unknown name still yields some zone, so callers get a usable pointer; find_zone, by
  // contrast, returns null for it.
  EXPECT_NE(zone::machine_zone(), nullptr);
  ::unsetenv("TZ");
  EXPECT_EQ(zone::find_zone("Not/AZone"), nullptr);
}

}  // namespace
}  // namespace vexo::common::cron
