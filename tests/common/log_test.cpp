/*
 * Checks which messages a filter string lets through and what a Capture collects. configure() sets
 * state that enabled() reads later and that outlives a test, so each test sets its own filter
 * first. A Capture lasts for its scope and is queried through records() or contains().
 */
#include "common/log.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace vexo::common::log {
namespace {

TEST(LogFilterTest, DirectivesChooseLevelByLongestTargetPrefix) {
  // The bare "warn" covers targets that no prefix matches. "vexo_db::pool" matches two prefixes
  // and the longer one wins, so its level is error and Warn is off.
  configure("warn,vexo_db=debug,vexo_db::pool=error");
  const struct {
    Level level;
    const char* target;
    bool expected;
  } cases[] = {
      {Level::Info, "vexo_server", false},   {Level::Warn, "vexo_server", true},
      {Level::Debug, "vexo_db", true},       {Level::Debug, "vexo_db::migrate", true},
      {Level::Warn, "vexo_db::pool", false}, {Level::Debug, "vexo_dbx", false},  // a prefix must end at "::"
  };
  for (const auto& c : cases) EXPECT_EQ(enabled(c.level, c.target), c.expected) << c.target;
}

TEST(LogFilterTest, EmptyOrUnknownFilterMeansInfo) {
  for (const char* filter : {"", "loud", "vexo=shout"}) {
    configure(filter);
    EXPECT_TRUE(enabled(Level::Info, "vexo_config")) << filter;
    EXPECT_FALSE(enabled(Level::Debug, "vexo_config")) << filter;
  }
}

TEST(LogCaptureTest, RecordsLevelTargetMessageAndFields) {
  configure("error");
  // Debug lies below the configured error level, yet the capture must still receive the record.
  Capture capture;
  VLOG_DEBUG("vexo_config::defaults", "hello", {{"count", 3}, {"ok", true}, {"name", "a b"}});
  const auto records = capture.records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, Level::Debug);
  EXPECT_EQ(records[0].target, "vexo_config::defaults");
  EXPECT_EQ(records[0].message, "hello");
  ASSERT_EQ(records[0].fields.size(), 3u);
  EXPECT_EQ(records[0].fields[0].value, "3");
  EXPECT_EQ(records[0].fields[1].value, "true");
  EXPECT_TRUE(capture.contains(Level::Debug, "hel"));
  EXPECT_FALSE(capture.contains(Level::Info, "hel"));
}

// A background thread that logs while a test's capture goes away must never write into the freed capture.
TEST(LogCaptureTest, CaptureMayEndWhileAnotherThreadLogs) {
  configure("error");
  std::atomic<bool> stop{false};
  std::jthread writer([&] {
    while (!stop.load()) VLOG_DEBUG("vexo_common", "background");
  });
  for (int round = 0; round < 2000; ++round) {
    Capture capture;
    (void)capture.records();
  }
  // The writer's loop ends only on this flag, so it must be set before the jthread destructor
  // joins, or the test would hang.
  stop = true;
}

}  // namespace
}  // namespace vexo::common::log
