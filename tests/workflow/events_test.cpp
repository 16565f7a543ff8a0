/*
 * Checks how events turn into workflow runs: a source is matched against subscription patterns,
 * and the dispatcher starts one inline run for each match that has a definition. A recording
 * manager stands in for the real one, so the tests see the definition, inputs, role and origin of
 * each start without running anything. Subscriptions live in a shared table that the dispatcher
 * reads and that roles and bindings can be removed from. The dispatcher also has a loop that takes
 * events from a bus until its senders are gone.
 */
#include "workflow/events.hpp"

#include <gtest/gtest.h>

#include "common/log.hpp"

namespace vexo::workflow {
namespace {

// Records every run_inline call; the definition "bad" fails.
class RecordingManager final : public WorkflowManager {
 public:
  // Copies of the arguments of one start, kept in call order so that a test can tell which
  // subscription came first.
  struct Call {
    std::string definition;
    nlohmann::json inputs;
    std::string trigger;
    std::string role;
    std::optional<std::string> emit;
    tools::Origin origin;
  };
  std::vector<Call> calls;

  std::vector<WorkflowInfo> list() override { return {}; }
  std::expected<WorkflowInfo, std::string> install(const std::string&) override { return std::unexpected("no"); }
  std::expected<void, std::string> uninstall(const std::string&) override { return {}; }
  std::expected<WorkflowInfo, std::string> find(const std::string&) override { return std::unexpected("no"); }
  std::expected<std::string, std::string> run(const std::string&, nlohmann::json, const std::string&,
                                              tools::Origin) override {
    return std::unexpected("no");
  }
  std::expected<WorkflowRunInfo, std::string> get_run(const std::string&) override { return std::unexpected("no"); }
  std::vector<WorkflowRunInfo> list_runs(const std::string&, std::int64_t) override { return {}; }
  std::expected<bool, std::string> toggle(const std::string&) override { return true; }
  std::expected<WorkflowInfo, std::string> create(const std::string&, const std::string&) override {
    return std::unexpected("no");
  }
  // The call is recorded before it can fail, so failed starts count too, both in calls and in the
  // number of the next run id. With "bad" first, the next run is run-2.
  std::expected<std::string, std::string> run_inline(std::string definition, nlohmann::json inputs,
                                                     const std::string& trigger, const std::string& role,
                                                     std::optional<std::string> emit, tools::Origin origin) override {
    // The definition is copied, not moved, because the next line still compares it.
    calls.push_back({definition, std::move(inputs), trigger, role, std::move(emit), origin});
    if (definition == "bad") return std::unexpected("parse inline workflow: parse error: x");
    return "run-" + std::to_string(calls.size());
  }
  std::expected<void, std::string> cancel(const std::string&) override { return {}; }
  void cancel_role_runs(const std::string&) override {}
};

// Every subscription made here has the binding "b", so tests tell them apart by role. Passing
// nullopt as the definition gives one that matches events but has nothing to run.
EventSubscription subscription(std::string source, std::string role, std::optional<std::string> definition = "def",
                               nlohmann::json inputs = nlohmann::json::object()) {
  return EventSubscription{std::move(source),     std::move(role), "b",
                           std::move(definition), std::nullopt,    std::move(inputs)};
}

// The session id and the payload {"k":1} are fixed; they come back in the expected inputs as
// _event_origin and _event_payload.
tools::ToolEvent event(std::string source, tools::Origin origin = tools::Origin::User) {
  return tools::ToolEvent{std::move(source), "session-1", {{"k", 1}}, 5, origin};
}

// A pattern ending in ".*" matches every source that starts with the text up to and including the
// dot, so "email.*" takes "email." but neither "email" nor "emails.x". A star without a dot before
// it is an ordinary character: "*" matches only "*". Case counts, and an empty pattern matches an
// empty source.
TEST(SourceMatches, ExactOrDottedPrefixOnly) {
  struct Case {
    const char* pattern;
    const char* source;
    bool matches;
  };
  const Case cases[] = {
      {"email.*", "email.urgent", true},
      {"email.*", "email.x.y", true},
      {"email.*", "email", false},
      {"email.*", "emailx", false},
      {"email.*", "emails.x", false},
      {"email.*", "email.", true},
      {"email.urgent", "email.urgent", true},
      {"email.urgent", "Email.urgent", false},
      {"*", "*", true},
      {"*", "a", false},
      {".*", ".a", true},
      {".*", "a.b", false},
      {"a*", "ab", false},
      {"", "", true},
  };
  for (const auto& c : cases) EXPECT_EQ(source_matches(c.pattern, c.source), c.matches) << c.pattern << " " << c.source;
}

// Of the five subscriptions, r5 does not match and r2 has no definition, which leaves three calls.
// The failure of r1 is logged and must not keep r3 and r4 from starting.
TEST(EventDispatcher, StartsOneRunPerMatchWithEventInputsAndGoesOnPastFailures) {
  auto subscriptions = std::make_shared<EventSubscriptions>();
  subscriptions->subscribe_binding(subscription("email.*", "r1", "bad"));
  subscriptions->subscribe_binding(subscription("email.*", "r2", std::nullopt));
  // Already holds an _event_source, to show that the event's own value replaces it while the
  // unrelated key k is kept.
  subscriptions->subscribe_binding(subscription("email.urgent", "r3", "def", {{"k", "v"}, {"_event_source", "old"}}));
  // Inputs that are not an object have no place for event keys, so they are passed on unchanged.
  subscriptions->subscribe_binding(subscription("email.urgent", "r4", "def", nlohmann::json::array({1})));
  subscriptions->subscribe_binding(subscription("other", "r5"));
  auto manager = std::make_shared<RecordingManager>();
  auto [bus, receiver] = tools::EventBus::create();
  EventDispatcher dispatcher(std::move(receiver), subscriptions, manager);

  // Has to exist before the dispatch, since the three log checks at the end read what was logged
  // in between.
  common::log::Capture logs;
  dispatcher.dispatch(event("email.urgent", tools::Origin::Comm));
  ASSERT_EQ(manager->calls.size(), 3u);
  EXPECT_EQ(manager->calls[0].role, "r1");
  EXPECT_EQ(manager->calls[1].role, "r3");
  EXPECT_EQ(manager->calls[1].inputs, nlohmann::json::parse(
                                          R"({"k":"v","_event_source":"email.urgent","_event_payload":{"k":1},
                                              "_event_origin":"session-1"})"));
  EXPECT_EQ(manager->calls[2].inputs, nlohmann::json::array({1}));
  for (const auto& call : manager->calls) {
    EXPECT_EQ(call.trigger, "event");
    EXPECT_EQ(call.origin, tools::Origin::Comm);
  }
  EXPECT_TRUE(logs.contains(common::log::Level::Warn, "failed to trigger inline workflow from event"));
  EXPECT_TRUE(logs.contains(common::log::Level::Warn, "event subscription has no inline definition, skipping"));
  EXPECT_TRUE(logs.contains(common::log::Level::Info, "event triggered inline workflow run"));
}

// Both events are queued before the loop starts, and the bus is moved into an inner block and
// destroyed there. The loop then still delivers what is queued and returns; with a sender alive it
// would keep waiting and the test would hang.
TEST(EventDispatcher, RunsUntilEverySenderIsGone) {
  auto subscriptions = std::make_shared<EventSubscriptions>();
  subscriptions->subscribe_binding(subscription("a", "r"));
  subscriptions->subscribe_binding(subscription("a", "r"));  // twice: two runs per event
  auto manager = std::make_shared<RecordingManager>();
  auto [bus, receiver] = tools::EventBus::create();
  bus.emit(event("a"));
  bus.emit(event("a", tools::Origin::System));
  { auto gone = std::move(bus); }
  EventDispatcher(std::move(receiver), subscriptions, manager).run();
  // Two events times two equal subscriptions give four runs. Events are handled in order, so the
  // last call belongs to the second event and carries its System origin.
  ASSERT_EQ(manager->calls.size(), 4u);
  EXPECT_EQ(manager->calls[3].origin, tools::Origin::System);
}

// A binding is identified by role and name together. Removing r1/x takes out both of its entries,
// s1 and s2, but leaves x of r2 and y of r1.
TEST(EventSubscriptions, UnsubscribeKeepsTheOthersInOrder) {
  EventSubscriptions table;
  table.subscribe_binding({"s1", "r1", "x", "d", std::nullopt, {}});
  table.subscribe_binding({"s2", "r1", "x", "d", std::nullopt, {}});
  table.subscribe_binding({"s1", "r2", "x", "d", std::nullopt, {}});
  table.subscribe_binding({"s1", "r1", "y", "d", std::nullopt, {}});
  table.subscribe_binding({"s3", "r3", "z", "d", std::nullopt, {}});
  table.unsubscribe_binding("r1", "x");
  std::vector<std::string> left;
  for (const auto& s : table.all()) left.push_back(s.role + "/" + s.binding);
  EXPECT_EQ(left, (std::vector<std::string>{"r2/x", "r1/y", "r3/z"}));
  // Removes whatever the role still has under any binding, here only r1/y.
  table.unsubscribe_role("r1");
  left.clear();
  for (const auto& s : table.all()) left.push_back(s.role + "/" + s.binding);
  EXPECT_EQ(left, (std::vector<std::string>{"r2/x", "r3/z"}));
}

}  // namespace
}  // namespace vexo::workflow
