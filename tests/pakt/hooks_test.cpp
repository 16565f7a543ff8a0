/*
 * Checks how HookDispatcher passes payloads through subscribers and how it treats those that fail
 * or hang. Scripted handlers stand in for apps, and a manual clock drives both the 500ms call
 * deadline and the cooldown, so time passes only when a test advances it. A failed or late call
 * adds to the failure count of a subscription; the third in a row disables it, and five minutes
 * later it is back with its count at zero. Captured logs and the subscription list make these
 * changes visible.
 */
#include "pakt/hooks.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "common/clock.hpp"
#include "common/log.hpp"

namespace vexo::pakt {
namespace {

using common::log::Capture;
using common::log::Level;
using namespace std::chrono_literals;

// A subscriber whose answer is scripted; "hang" blocks until the dispatcher abandons the call.
struct ScriptedHandler : HookHandler {
  // Append and Handled both succeed. As a filter, Append adds the text to the payload and lets the
  // chain go on, while Handled replaces the payload and ends the chain. As an action they do the
  // same, since an action returns no payload.
  enum class Mode { Append, Handled, Error, Hang };
  explicit ScriptedHandler(Mode m, std::string t = {}) : mode(m), text(std::move(t)) {}

  std::expected<FilterReply, std::string> filter(std::string, std::string payload, std::stop_token stop) override {
    // Counted before the mode is looked at, so failing and hanging calls count as well.
    ++calls;
    seen.push_back(payload);
    switch (mode) {
      case Mode::Append:
        return FilterReply{.payload = payload + text, .handled = false};
      case Mode::Handled:
        return FilterReply{.payload = text, .handled = true};
      case Mode::Error:
        return std::unexpected(text);
      case Mode::Hang:
        hang(stop);
        // Reached only once stop is requested. The odd payload would show up in the result if the
        // dispatcher used an answer that came after the deadline.
        return FilterReply{.payload = "late", .handled = false};
    }
    return std::unexpected("unreachable");
  }
  std::expected<void, std::string> action(std::string, std::string payload, std::stop_token stop) override {
    ++calls;
    seen.push_back(payload);
    if (mode == Mode::Error) return std::unexpected(text);
    if (mode == Mode::Hang) hang(stop);
    return {};
  }
  // The predicate is false for good and nobody notifies the local condition variable, so a stop
  // request is the one thing that ends the wait. A dispatcher that never asked for a stop would
  // leave this call blocked.
  static void hang(std::stop_token stop) {
    std::mutex m;
    std::condition_variable_any cv;
    std::unique_lock lock(m);
    cv.wait(lock, stop, [] { return false; });
  }

  Mode mode;
  std::string text;
  std::atomic<int> calls{0};
  std::vector<std::string> seen;
};

using Mode = ScriptedHandler::Mode;

// With no subscribers a filter returns its payload untouched and not handled, and an action simply
// returns.
TEST(HookDispatcher, EmptyTableSkipsEveryHookPoint) {
  common::ManualClock clock;
  HookDispatcher hooks(500ms, 3, clock);
  EXPECT_FALSE(hooks.has_subscribers("steering.generate"));
  EXPECT_EQ(hooks.apply_filter("message.pre_send", R"({"a":1})"), (FilterReply{R"({"a":1})", false}));
  hooks.do_action("agent.turn", "{}");
}

TEST(HookDispatcher, FiltersChainTheirPayloads) {
  struct Case {
    const char* name;
    Mode a;
    std::string a_text;
    Mode b;
    std::string b_text;
    FilterReply want;
    int b_calls;
  };
  // Starting from "x", two answers give "xa" and then "xab". A failing subscriber is left out and
  // the next one gets the payload as it stood, so a failing first one leads to "xb". A handled
  // reply ends the chain, hence zero calls of the second.
  const Case cases[] = {
      {"both answer", Mode::Append, "a", Mode::Append, "b", {"xab", false}, 1},
      {"second fails", Mode::Append, "a", Mode::Error, "boom", {"xa", false}, 1},
      {"first fails", Mode::Error, "boom", Mode::Append, "b", {"xb", false}, 1},
      {"first handles", Mode::Handled, "done", Mode::Append, "b", {"done", true}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    common::ManualClock clock;
    HookDispatcher hooks(500ms, 3, clock);
    auto a = std::make_shared<ScriptedHandler>(c.a, c.a_text);
    auto b = std::make_shared<ScriptedHandler>(c.b, c.b_text);
    hooks.subscribe("message.pre_send", "app-a", HookKind::Filter, a);
    hooks.subscribe("message.pre_send", "app-b", HookKind::Filter, b);
    Capture logs;
    EXPECT_EQ(hooks.apply_filter("message.pre_send", "x"), c.want);
    EXPECT_EQ(b->calls, c.b_calls);
    const bool failed = c.a == Mode::Error || c.b == Mode::Error;
    EXPECT_EQ(logs.contains(Level::Warn, "hook filter error"), failed);
  }
}

TEST(HookDispatcher, ErrorLogCarriesAppHookAndError) {
  common::ManualClock clock;
  HookDispatcher hooks(500ms, 3, clock);
  hooks.subscribe("message.post_receive", "notes", HookKind::Filter,
                  std::make_shared<ScriptedHandler>(Mode::Error, "bad reply"));
  Capture logs;
  hooks.apply_filter("message.post_receive", "{}");
  const auto records = logs.records();
  // One failure makes exactly one record, and the order of its fields is part of the check.
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].target, "vexo_pakt::hooks");
  EXPECT_EQ(records[0].message, "hook filter error");
  ASSERT_EQ(records[0].fields.size(), 3u);
  EXPECT_EQ(records[0].fields[0].key + "=" + records[0].fields[0].value, "app=notes");
  EXPECT_EQ(records[0].fields[1].key + "=" + records[0].fields[1].value, "hook=message.post_receive");
  EXPECT_EQ(records[0].fields[2].key + "=" + records[0].fields[2].value, "error=bad reply");
}

TEST(HookDispatcher, SlowSubscriberIsAbandonedAtTheDeadline) {
  struct Case {
    HookKind kind;
    const char* message;
  };
  for (const auto& c : {Case{HookKind::Filter, "hook filter timed out (500ms)"},
                        Case{HookKind::Action, "hook action timed out (500ms)"}}) {
    SCOPED_TRACE(c.message);
    common::ManualClock clock;
    HookDispatcher hooks(500ms, 3, clock);
    hooks.subscribe("h", "slow", c.kind, std::make_shared<ScriptedHandler>(Mode::Hang));
    Capture logs;
    FilterReply got;
    // The dispatch blocks until its deadline, so it runs on a second thread while this one moves
    // the clock. The result is read only after the join.
    std::jthread caller([&] {
      if (c.kind == HookKind::Filter) {
        got = hooks.apply_filter("h", "original");
      } else {
        hooks.do_action("h", "original");
      }
    });
    // Without this wait the clock could move before the dispatcher has begun to sleep; its
    // deadline would then be counted from the later time and the join below might never return.
    ASSERT_TRUE(clock.wait_for_sleepers(1));
    // One millisecond short of the deadline nothing may be logged; the next step reaches exactly
    // 500ms.
    clock.advance(499ms);
    EXPECT_FALSE(logs.contains(Level::Warn, "timed out"));
    clock.advance(1ms);
    caller.join();
    if (c.kind == HookKind::Filter) {
      // A timed-out filter hands back the payload it was given.
      EXPECT_EQ(got, (FilterReply{"original", false}));
    }
    EXPECT_TRUE(logs.contains(Level::Warn, c.message));
    EXPECT_EQ(hooks.subscriptions_of("h").at(0).consecutive_failures, 1u);
  }
}

TEST(HookDispatcher, ConsecutiveFailuresDisableASubscription) {
  // true = the call succeeds, false = it fails.
  struct Case {
    std::vector<bool> outcomes;
    bool disabled;
    std::uint32_t count;
  };
  // In the second row the count runs 1, 2, 0, 1: a success in between starts it over, so three
  // failures that are not in a row do not disable.
  const Case cases[] = {
      {{false, false, false}, true, 3},
      {{false, false, true, false}, false, 1},
      {{false, false}, false, 2},
  };
  for (const auto& c : cases) {
    common::ManualClock clock;
    HookDispatcher hooks(500ms, 3, clock);
    hooks.subscribe("h", "app", HookKind::Action, std::make_shared<ScriptedHandler>(Mode::Append));
    Capture logs;
    // Outcomes are booked directly, so the handler is never called and its mode does not matter.
    for (bool ok : c.outcomes) ok ? hooks.record_success("h", "app") : hooks.record_failure("h", "app");
    const auto sub = hooks.subscriptions_of("h").at(0);
    EXPECT_EQ(sub.disabled, c.disabled);
    EXPECT_EQ(sub.disabled_at.has_value(), c.disabled);
    EXPECT_EQ(sub.consecutive_failures, c.count);
    EXPECT_EQ(logs.contains(Level::Warn, "hook disabled after 3 consecutive failures (recovery in 5m)"), c.disabled);
    EXPECT_EQ(hooks.has_subscribers("h"), !c.disabled);
  }
}

TEST(HookDispatcher, DisabledSubscriptionIsSkippedUntilTheCooldownEnds) {
  common::ManualClock clock;
  HookDispatcher hooks(500ms, 3, clock);
  auto failing = std::make_shared<ScriptedHandler>(Mode::Error, "no");
  hooks.subscribe("h", "app", HookKind::Filter, failing);
  // Three failing calls reach the limit. The fourth dispatch skips the handler, so its count stays
  // at 3 and the payload passes unchanged.
  for (int i = 0; i < 3; ++i) hooks.apply_filter("h", "p");
  EXPECT_EQ(failing->calls, 3);
  EXPECT_EQ(hooks.apply_filter("h", "p"), (FilterReply{"p", false}));
  EXPECT_EQ(failing->calls, 3);

  // The cooldown is 300s: still disabled at 299, back one second later with the count and the
  // disabling time cleared.
  clock.advance(299s);
  EXPECT_FALSE(hooks.has_subscribers("h"));
  Capture logs;
  clock.advance(1s);
  EXPECT_TRUE(hooks.has_subscribers("h"));
  EXPECT_TRUE(logs.contains(Level::Info, "hook recovered after cooldown"));
  const auto sub = hooks.subscriptions_of("h").at(0);
  EXPECT_EQ(sub.consecutive_failures, 0u);
  EXPECT_FALSE(sub.disabled_at.has_value());
}

// Disabled at 0s, the subscription fails again at 200s, which starts a new 300s cooldown. At 400s
// it is therefore still off, although the first cooldown would have ended at 300s, and it returns
// at 500s.
TEST(HookDispatcher, LateFailureOnADisabledSubscriptionRestartsItsCooldown) {
  common::ManualClock clock;
  HookDispatcher hooks(500ms, 3, clock);
  hooks.subscribe("h", "app", HookKind::Filter, std::make_shared<ScriptedHandler>(Mode::Append));
  for (int i = 0; i < 3; ++i) hooks.record_failure("h", "app");
  clock.advance(200s);
  Capture logs;
  hooks.record_failure("h", "app");
  EXPECT_TRUE(logs.contains(Level::Warn, "hook disabled after"));
  hooks.record_success("h", "app");  // resets the count, not the flag
  EXPECT_TRUE(hooks.subscriptions_of("h").at(0).disabled);
  clock.advance(200s);
  EXPECT_FALSE(hooks.has_subscribers("h"));
  clock.advance(100s);
  EXPECT_TRUE(hooks.has_subscribers("h"));
}

// has_subscribers counts both kinds, but apply_filter passes over an action entry, so a hook point
// can have subscribers and still leave a payload unchanged.
TEST(HookDispatcher, EachOperationPicksItsOwnKind) {
  common::ManualClock clock;
  HookDispatcher hooks(500ms, 3, clock);
  auto action = std::make_shared<ScriptedHandler>(Mode::Append, "!");
  hooks.subscribe("session.message_append", "log", HookKind::Action, action);
  EXPECT_TRUE(hooks.has_subscribers("session.message_append"));
  EXPECT_EQ(hooks.apply_filter("session.message_append", "p"), (FilterReply{"p", false}));
  EXPECT_EQ(action->calls, 0);
  hooks.do_action("session.message_append", "p");
  EXPECT_EQ(action->calls, 1);
  EXPECT_EQ(action->seen, std::vector<std::string>{"p"});
}

// Results are booked by hook and app name without the kind, so with two entries for the same pair
// the earlier one takes the failure. Here that is the filter, which never ran.
TEST(HookDispatcher, BookingsOfOneAppLandOnItsFirstSubscription) {
  common::ManualClock clock;
  HookDispatcher hooks(500ms, 3, clock);
  hooks.subscribe("h", "app", HookKind::Filter, std::make_shared<ScriptedHandler>(Mode::Append));
  hooks.subscribe("h", "app", HookKind::Action, std::make_shared<ScriptedHandler>(Mode::Error, "x"));
  hooks.do_action("h", "p");  // the action fails, but the count goes to the filter entry
  const auto list = hooks.subscriptions_of("h");
  EXPECT_EQ(list[0].consecutive_failures, 1u);
  EXPECT_EQ(list[1].consecutive_failures, 0u);
}

}  // namespace
}  // namespace vexo::pakt
