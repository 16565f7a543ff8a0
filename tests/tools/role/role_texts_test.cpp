/*
 * Checks the functions that turn role data into text: the JSON writer for a configuration, the
 * one-line trigger descriptions and the age of a timestamp. Exact strings are compared, so key
 * order, spacing and punctuation are part of what is fixed here. The writer is also run against
 * the parser, since its output has to read back as the same configuration.
 */
#include "tools/role/role_texts.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace vexo::tools::role_tool {
namespace {

// Sets the trigger alone and leaves the other fields at their defaults, so each test states just
// what it depends on.
pakt::WorkflowBinding binding_with(pakt::RoleTrigger trigger) {
  pakt::WorkflowBinding binding;
  binding.trigger = std::move(trigger);
  return binding;
}

TEST(RoleConfigToJson, ManualBindingWithDefaultsInFixedKeyOrder) {
  pakt::RoleConfig config;
  config.workflows["b"] = binding_with({pakt::RoleTrigger::Manual{}});
  // The budget is set explicitly, so the expected text does not rest on the type's own defaults.
  config.workflows["b"].budget = {0, ""};
  // Without an emit value the key is left out, while absent pricing and defaults are written as
  // null.
  EXPECT_EQ(role_config_to_json(config),
            R"({"workflows":{"b":{"trigger":{"type":"manual"},"description":"","inputs":{},"activities":[],)"
            R"("budget":{"total_per_run":0,"cost_estimate":""}}},"skills":[],"pricing":null,"defaults":null})");
}

TEST(RoleConfigToJson, FullConfigurationReadsBackUnchanged) {
  pakt::RoleConfig config;
  auto& daily = config.workflows["daily"] = binding_with({pakt::RoleTrigger::Schedule{"0 0 7 * * * *"}});
  // The quotes must be escaped on writing, or the text could not be parsed again below.
  daily.description = "Morning \"brief\"";
  daily.inputs = {{"z", 1}, {"a", nlohmann::json{{"k", "v"}}}};
  pakt::RoleActivity gather;
  gather.id = "step-1";
  gather.intent = "Gather";
  gather.skills = {"@org/skills/news"};
  daily.activities.push_back(gather);
  daily.emit = "brief.ready";
  config.workflows["check"] = binding_with({pakt::RoleTrigger::Heartbeat{"15m", "08:00-18:00"}});
  config.workflows["watch"] = binding_with({pakt::RoleTrigger::Event{{"a", "b"}}});
  config.skills = {"@org/skills/news"};
  config.pricing = pakt::RolePricing{"flat", 2.5};
  config.defaults = pakt::RoleDefaults{"Europe/Berlin", {"timezone"}};
  const std::string text = role_config_to_json(config);
  EXPECT_NE(text.find(R"("check":{"trigger":{"type":"heartbeat","interval":"15m","window":"08:00-18:00"})"),
            std::string::npos);
  // Three fields of the activity were set; the others are written out with their default values
  // instead of being omitted.
  EXPECT_NE(text.find(R"("activities":[{"id":"step-1","intent":"Gather","skills":["@org/skills/news"],"mcps":[],)"
                      R"("cmds":[],"model":"","steps":[],"token_budget":{"max":4096},)"
                      R"("on_error":{"retry":1,"fallback":"notify_owner"}}])"),
            std::string::npos);
  auto parsed = pakt::role::parse_role_config(text);
  ASSERT_TRUE(parsed.has_value()) << parsed.error().message();
  // Equal text after a round trip would not reveal a field that the writer drops both times, so
  // the parsed values are checked as well.
  EXPECT_EQ(role_config_to_json(*parsed), text);
  EXPECT_EQ(parsed->workflows.at("daily").emit, "brief.ready");
  EXPECT_EQ(parsed->workflows.at("daily").inputs.at("a"), (nlohmann::json{{"k", "v"}}));
}

// JSON has no way to write infinity, so null takes its place and the text remains parseable.
TEST(RoleConfigToJson, CostThatIsNoNumberIsWrittenAsNull) {
  pakt::RoleConfig config;
  config.pricing = pakt::RolePricing{"m", std::numeric_limits<double>::infinity()};
  EXPECT_NE(role_config_to_json(config).find(R"("pricing":{"model":"m","cost":null})"), std::string::npos);
}

TEST(DescribeTrigger, OneTextPerBindingAndTheBackgroundFlag) {
  struct Case {
    pakt::RoleTrigger trigger;
    const char* text;
    bool background;
  };
  // Only heartbeat and event triggers raise the background flag. A heartbeat without a window
  // leaves out the comma too, and cron text is shown as stored.
  const Case cases[] = {
      {{pakt::RoleTrigger::Schedule{"0 7 * * *"}}, "x [schedule(0 7 * * *)]", false},
      {{pakt::RoleTrigger::Heartbeat{"15m", std::nullopt}}, "x [heartbeat(15m)]", true},
      {{pakt::RoleTrigger::Heartbeat{"15m", "08:00-18:00"}}, "x [heartbeat(15m, 08:00-18:00)]", true},
      {{pakt::RoleTrigger::Event{{"a", "b"}}}, "x [event(a, b)]", true},
      {{pakt::RoleTrigger::Manual{}}, "x [manual]", false},
  };
  for (const auto& c : cases) {
    pakt::RoleConfig config;
    config.workflows["x"] = binding_with(c.trigger);
    // The result comes back through this reference, so it starts false for each case and cannot
    // carry over from the one before.
    bool background = false;
    EXPECT_EQ(describe_trigger(config, background), std::vector<std::string>{c.text});
    EXPECT_EQ(background, c.background) << c.text;
  }
}

TEST(FormatAge, Boundaries) {
  // The unit changes at exactly 60, 3600 and 86400 seconds and the number is rounded down: 3599 /
  // 60 gives 59m and 86399 / 3600 gives 23h. A time in the future keeps its minus sign.
  const std::pair<std::optional<std::int64_t>, const char*> cases[] = {
      {std::nullopt, "-"}, {59, "59s ago"},    {60, "1m ago"},    {3599, "59m ago"},
      {3600, "1h ago"},    {86399, "23h ago"}, {86400, "1d ago"}, {-5, "-5s ago"},
  };
  const std::int64_t now = 1'000'000;
  for (const auto& [age, text] : cases) {
    // The table holds ages but the function takes a timestamp, so 59 is passed as 999941. A
    // missing age stays a missing timestamp.
    EXPECT_EQ(format_age(now, age ? std::optional(now - *age) : std::nullopt), text);
  }
}

}  // namespace
}  // namespace vexo::tools::role_tool
