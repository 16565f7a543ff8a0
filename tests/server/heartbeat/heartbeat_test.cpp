// The heartbeat on a manual clock and a migrated database, firings recorded instead of dispatched.
#include "server/heartbeat/heartbeat.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <fstream>
#include <mutex>
#include <vector>

#include "common/log.hpp"
#include "common/zone.hpp"
#include "config/data_dir.hpp"
#include "support/migrated_db.hpp"
#include "support/utc_time.hpp"

namespace vexo::server::heartbeat {
namespace {

using namespace std::chrono_literals;

using test::utc;

// Checks which heartbeats fire, when, and with what prompt. Settings and entity rows are written
// to the database, the default text to a file, and each tick reads them and hands its requests to
// a callback that records them in place of a dispatcher. Time moves only when a test advances the
// manual clock, so intervals and windows can be checked to the minute. One test runs the
// background loop instead of calling tick itself, and a derived fixture repeats the checks in a
// zone with clock changes.
class HeartbeatTest : public testing::Test {
 protected:
  explicit HeartbeatTest(std::int64_t start = utc("2024-06-05 12:00:00"), const char* zone = "UTC")
      : clock_(start),
        heartbeat_(
            db_.pool(), [this](chat_dispatch::DispatchRequest r) { fired_.push_back(std::move(r)); }, clock_,
            common::zone::find_zone(zone)) {}

  // The insert makes sure the single settings row exists and does nothing when it does; the update
  // then sets the interval in both cases.
  void settings_interval(int minutes) {
    db_.exec("INSERT OR IGNORE INTO settings (id) VALUES (1)");
    db_.exec("UPDATE settings SET heartbeat_interval_minutes = ?1 WHERE id = 1", minutes);
  }
  // An omitted optional is stored as NULL, meaning the row has no value of its own. That differs
  // from an explicit 0 or a blank text.
  void entity(std::string_view type, std::string_view id, std::optional<int> enabled, std::optional<int> interval,
              std::optional<std::string> content, std::optional<std::string> start = std::nullopt,
              std::optional<std::string> end = std::nullopt) {
    db_.exec(
        "INSERT INTO entity_config (entity_type, entity_id, heartbeat_enabled, heartbeat_interval_minutes, "
        "heartbeat_content, heartbeat_window_start, heartbeat_window_end, created_at, updated_at) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, 0, 0)",
        type, id, enabled, interval, content, start, end);
  }
  // Runs one tick and returns the session ids it fired, in order. The list is cleared first, so
  // results of earlier ticks do not mix in, and the full requests stay in fired_ for closer
  // checks.
  std::vector<std::string> tick_keys() {
    fired_.clear();
    EXPECT_TRUE(heartbeat_.tick());
    std::vector<std::string> keys;
    for (const auto& request : fired_) keys.push_back(request.session_id);
    return keys;
  }

  // The data directory is the migrated database's own (it sets VEXO_DATA_DIR).
  void heartbeat_file(const std::string& text) {
    // Written in binary mode so that line ends reach the prompt unchanged on every platform.
    const auto dir = config::data_dir();
    ASSERT_TRUE(dir);
    std::ofstream(*dir / "HEARTBEAT.md", std::ios::binary) << text;
  }

  // The order of these members matters: the heartbeat is declared last because it is built from
  // the pool and the clock and its callback writes to fired_. It is also destroyed first.
  test::MigratedDb db_;
  common::ManualClock clock_;
  std::vector<chat_dispatch::DispatchRequest> fired_;
  Heartbeat heartbeat_;
};

using Keys = std::vector<std::string>;

TEST(HeartbeatWindow, TextsCompareInclusivelyAndWrapPastMidnight) {
  struct Case {
    const char* now;
    const char* start;
    const char* end;
    bool inside;
  };
  // Times compare as text. Where start sorts after end the window wraps, so a time is inside if it
  // is at or after start or at or before end. The unpadded "9:00" sorts after "17:00" and
  // therefore wraps too: "10:00" is inside because it is not after "17:00", while "18:00" meets
  // neither condition.
  const Case cases[] = {
      {"23:30", "22:00", "06:00", true},  {"05:59", "22:00", "06:00", true},  {"06:00", "22:00", "06:00", true},
      {"06:01", "22:00", "06:00", false}, {"12:00", "22:00", "06:00", false}, {"09:00", "09:00", "09:00", true},
      {"09:01", "09:00", "09:00", false}, {"10:00", "9:00", "17:00", true},   {"18:00", "9:00", "17:00", false},
  };
  for (const auto& c : cases) EXPECT_EQ(inside_window(c.now, c.start, c.end), c.inside) << c.now << " " << c.start;
}

TEST_F(HeartbeatTest, MainAgentFiresFromTheSettingsIntervalWithTheFileText) {
  heartbeat_file("  Check in  \n");
  settings_interval(30);
  // The first tick fires at once, since there is no earlier firing to measure the interval from.
  EXPECT_EQ(tick_keys(), Keys{"heartbeat-main-main"});
  const auto& request = fired_.front();
  // The file text is passed on untrimmed, with its spaces and newline.
  EXPECT_EQ(request.prompt, "  Check in  \n");
  EXPECT_EQ(request.channel, "heartbeat");
  EXPECT_EQ(request.lane, "heartbeat");
  EXPECT_EQ(request.role_id, "");
  EXPECT_EQ(request.user_id, "");
  EXPECT_EQ(request.origin, tools::Origin::System);
  ASSERT_TRUE(request.context);

  // After 29 minutes the 30-minute interval has not passed; one minute later it is exactly
  // reached, which is enough.
  clock_.advance(29min);
  EXPECT_EQ(tick_keys(), Keys{});
  clock_.advance(1min);
  EXPECT_EQ(tick_keys(), Keys{"heartbeat-main-main"});
}

TEST_F(HeartbeatTest, WhoTakesPart) {
  heartbeat_file("default");
  // An interval of 0 keeps the main agent silent and also leaves roles without their own interval
  // nothing to inherit.
  settings_interval(0);
  entity("role", "r-no-interval", 1, std::nullopt, std::nullopt);  // interval resolves to 0
  entity("role", "r-inherit", std::nullopt, 5, std::nullopt);      // not switched on by its row
  // Whitespace as its own content silences the role; it does not fall back to the file's text, as
  // the channel with no content does.
  entity("role", "r-blank", 1, 5, std::string(" \n\t"));
  entity("role", "r-on", 1, 5, std::string("role text"));
  entity("channel", "c-on", 1, 5, std::nullopt);
  EXPECT_EQ(tick_keys(), (Keys{"heartbeat-role-r-on", "heartbeat-channel-c-on"}));
  EXPECT_EQ(fired_[0].role_id, "r-on");
  EXPECT_EQ(fired_[0].prompt, "role text");
  EXPECT_EQ(fired_[1].role_id, "");
  EXPECT_EQ(fired_[1].prompt, "default");

  // A main row that switches the heartbeat off wins over the settings' interval; the role without an interval
  // of its own now inherits one.
  settings_interval(30);
  db_.exec("UPDATE entity_config SET heartbeat_enabled = 0 WHERE entity_type = 'main'");
  // Ten minutes exceed the 5-minute interval of those that fired before, and the role that has
  // never fired is due at once.
  clock_.advance(10min);
  EXPECT_EQ(tick_keys(), (Keys{"heartbeat-role-r-no-interval", "heartbeat-role-r-on", "heartbeat-channel-c-on"}));
}

TEST_F(HeartbeatTest, AStoreFailureFailsTheTickAndFiresNothing) {
  settings_interval(30);
  // Removing the table makes the lookup fail, so the error is expected to name it.
  db_.exec("DROP TABLE entity_config");
  fired_.clear();
  const auto ticked = heartbeat_.tick();
  ASSERT_FALSE(ticked);
  EXPECT_NE(ticked.error().find("entity_config"), std::string::npos) << ticked.error();
  EXPECT_TRUE(fired_.empty());
}

TEST_F(HeartbeatTest, TheLoopWaitsFifteenSecondsThenTicksEveryMinute) {
  heartbeat_file("go");
  settings_interval(1);
  // The loop fires from its own thread, so the recorded ids need a lock; the fixture's callback
  // has none, hence a separate heartbeat here.
  std::mutex mutex;
  std::vector<std::string> fired;
  auto heartbeat = std::make_shared<Heartbeat>(
      db_.pool(),
      [&](chat_dispatch::DispatchRequest r) {
        std::lock_guard lock(mutex);
        fired.push_back(r.session_id);
      },
      clock_, common::zone::find_zone("UTC"));
  HeartbeatLoop loop(heartbeat, clock_);
  const auto count = [&] {
    std::lock_guard lock(mutex);
    return fired.size();
  };
  // Waits until the loop is asleep on the clock before time is moved. Without this the advance
  // could come before the loop sleeps, or the count could be read before a tick has finished.
  ASSERT_TRUE(clock_.wait_for_sleepers(1));
  clock_.advance(14s);
  ASSERT_TRUE(clock_.wait_for_sleepers(1));
  EXPECT_EQ(count(), 0u);
  clock_.advance(1s);
  ASSERT_TRUE(clock_.wait_for_sleepers(1));
  EXPECT_EQ(count(), 1u);
  clock_.advance(60s);
  ASSERT_TRUE(clock_.wait_for_sleepers(1));
  EXPECT_EQ(count(), 2u);
}

class BerlinHeartbeatTest : public HeartbeatTest {
 protected:
  // Starts at 23:00 local time on the eve of the spring change, as Berlin is then one hour ahead
  // of UTC.
  BerlinHeartbeatTest() : HeartbeatTest(utc("2024-03-30 22:00:00"), "Europe/Berlin") {}

  // Ticks every minute from the clock's time for `minutes` minutes and counts the firings.
  int fire_count(int minutes) {
    int count = 0;
    for (int i = 0; i < minutes; ++i) {
      count += static_cast<int>(tick_keys().size());
      clock_.advance(1min);
    }
    return count;
  }
};

TEST_F(BerlinHeartbeatTest, WindowsFollowLocalTimeAcrossClockChanges) {
  // The window is shorter than the 60-minute interval, so one pass through it allows a single
  // firing.
  entity("role", "night", 1, 60, std::string("text"), std::string("02:00"), std::string("02:59"));
  // 31 March 2024: local time jumps from 01:59 to 03:00, so the window never comes.
  EXPECT_EQ(fire_count(6 * 60), 0);
  // 27 October 2024: 02:00-02:59 happens twice (00:00-00:59 and 01:00-01:59 UTC), an hour apart.
  clock_.advance(std::chrono::seconds(utc("2024-10-26 23:00:00") - clock_.now_unix_seconds()));
  // Starts at 01:00 local summer time. The role fires at 00:00 UTC, the first 02:00, and again at
  // 01:00 UTC, the second 02:00, when exactly 60 minutes have passed. The remaining time lies
  // outside the window.
  EXPECT_EQ(fire_count(4 * 60), 2);
}

}  // namespace
}  // namespace vexo::server::heartbeat
