/*
 * Pins down how parse_role_config turns role.json text into a config and what it says when it
 * refuses. Cases are JSON snippets, mostly wrapped by binding() into a single workflow called "w",
 * run through the parser and compared with fields or message text. Two layers of refusal are
 * covered: reading errors, which carry the "role.json: " prefix and a position, and later checks
 * on the finished config, which carry neither. Error texts are compared literally, so rewording a
 * message in the parser breaks these tables.
 */
#include <gtest/gtest.h>

#include "pakt/role.hpp"

namespace vexo::pakt {
namespace {

using role::parse_role_config;

// The body must be a complete JSON object: binding("{}") gives {"workflows":{"w":{}}}.
std::string binding(const std::string& body) { return R"({"workflows":{"w":)" + body + "}}"; }

TEST(RoleConfig, EmptyObjectAndDefaults) {
  // Whitespace around the document is accepted, and every section may be absent.
  auto empty = parse_role_config("  {}\n");
  ASSERT_TRUE(empty) << empty.error().message();
  EXPECT_TRUE(empty->workflows.empty() && empty->skills.empty());
  EXPECT_FALSE(empty->pricing || empty->defaults);

  // The unknown key "extra" inside the trigger is ignored rather than refused.
  auto manual = parse_role_config(binding(R"({"trigger":{"type":"manual","extra":[1]}})"));
  ASSERT_TRUE(manual) << manual.error().message();
  const auto& b = manual->workflows.at("w");
  EXPECT_TRUE(std::holds_alternative<RoleTrigger::Manual>(b.trigger.kind));
  EXPECT_TRUE(b.description.empty() && b.inputs.empty() && b.activities.empty());
  EXPECT_EQ(b.budget.total_per_run, 0u);
  EXPECT_TRUE(b.budget.cost_estimate.empty());
  EXPECT_FALSE(b.emit);

  // Only id and intent are given, so the values below are the parser's defaults: a budget of 4096
  // tokens, one retry and a fallback of NotifyOwner.
  auto activity =
      parse_role_config(binding(R"({"trigger":{"type":"manual"},"activities":[{"id":"a","intent":"do"}]})"));
  ASSERT_TRUE(activity);
  const auto& a = activity->workflows.at("w").activities.at(0);
  EXPECT_EQ(a.token_budget.max, 4096u);
  EXPECT_EQ(a.on_error.retry, 1u);
  EXPECT_EQ(a.on_error.fallback, RoleFallback::NotifyOwner);
  EXPECT_TRUE(a.model.empty() && a.skills.empty() && a.steps.empty());
}

// In "s" the cron comes before the type, so the parser cannot choose the trigger variant from the
// first key it meets; it has to look at the whole object. A null window reads the same as one left
// out.
TEST(RoleConfig, TriggersReadInEitherKeyOrder) {
  auto config = parse_role_config(R"({"workflows":{
      "s":{"trigger":{"cron":"0 * * * *","type":"schedule"}},
      "h":{"trigger":{"type":"heartbeat","interval":"30m","window":null}},
      "hw":{"trigger":{"type":"heartbeat","interval":"30m","window":"09:00-17:00"}},
      "e":{"trigger":{"type":"event","sources":["mail"]}}},
      "pricing":{"model":"m","cost":5},"defaults":{"timezone":"UTC"},"skills":["@acme/skills/pdf","SKIL-"]})");
  ASSERT_TRUE(config) << config.error().message();
  EXPECT_EQ(std::get<RoleTrigger::Schedule>(config->workflows.at("s").trigger.kind).cron, "0 * * * *");
  EXPECT_FALSE(std::get<RoleTrigger::Heartbeat>(config->workflows.at("h").trigger.kind).window);
  EXPECT_EQ(std::get<RoleTrigger::Heartbeat>(config->workflows.at("hw").trigger.kind).window, "09:00-17:00");
  EXPECT_EQ(std::get<RoleTrigger::Event>(config->workflows.at("e").trigger.kind).sources.at(0), "mail");
  // The JSON integer 5 is accepted for a floating-point field, whereas the string "5" is an error
  // in ReadingErrors.
  EXPECT_EQ(config->pricing->cost, 5.0);
  EXPECT_EQ(config->defaults->timezone, "UTC");
}

TEST(RoleConfig, FallbackForms) {
  // A fallback may be a bare string or an object with one key whose value is null; {"abort":null}
  // means the same as "abort".
  const std::pair<const char*, RoleFallback> forms[] = {
      {R"("skip")", RoleFallback::Skip},
      {R"({"abort":null})", RoleFallback::Abort},
      {R"("notify_owner")", RoleFallback::NotifyOwner},
  };
  for (const auto& [form, expected] : forms) {
    auto config = parse_role_config(binding(std::string(R"({"trigger":{"type":"manual"},"activities":[{"id":"a",)") +
                                            R"("intent":"i","on_error":{"fallback":)" + form + "}}]}"));
    ASSERT_TRUE(config) << form << ": " << config.error().message();
    const auto& on_error = config->workflows.at("w").activities.at(0).on_error;
    EXPECT_EQ(on_error.fallback, expected);
    // Giving only the fallback leaves retry at its default of 1, so on_error is filled in field by
    // field.
    EXPECT_EQ(on_error.retry, 1u);
  }
}

TEST(RoleConfig, ReadingErrors) {
  const std::string manual = R"("trigger":{"type":"manual"})";
  // Appends fields after a valid id and intent, so the field under test is the only possible cause
  // of the error. It must be given without a leading comma.
  const auto activity = [&](const std::string& fields) {
    return binding("{" + manual + R"(,"activities":[{"id":"a","intent":"i",)" + fields + "}]}");
  };
  struct Case {
    std::string json;
    std::string expected_start;  // after "manifest error: role.json: "
  };
  // Null is refused for lists and for the budget structs, unlike pricing and defaults, which
  // accept it. Variant names are case-sensitive, so "Manual" is unknown. Numbers are not coerced:
  // 2.0 is no u32 even though its value is whole. A repeated key inside a trigger is an error,
  // even when both values agree. An empty expected start, as for "{} x", checks just the prefix
  // and the position.
  const Case cases[] = {
      {"", "syntax error while parsing value - unexpected end of input"},
      {"   ", "syntax error while parsing value - unexpected end of input"},
      {"{} x", ""},
      {binding(R"({"trigger":"manual"})"),
       "invalid type: string \"manual\", expected internally tagged enum RoleTrigger"},
      {binding(R"({"trigger":null})"), "invalid type: null, expected internally tagged enum RoleTrigger"},
      {binding(R"({"trigger":{"type":"Manual"}})"),
       "unknown variant `Manual`, expected one of `schedule`, `heartbeat`, `event`, `manual`"},
      {binding(R"({"trigger":{"type":"hourly"}})"), "unknown variant `hourly`"},
      {binding(R"({"trigger":{"type":5}})"), "invalid type: integer `5`, expected variant identifier"},
      {binding(R"({"trigger":{"type":null}})"), "invalid type: null, expected variant identifier"},
      {binding(R"({"trigger":{"cron":"x"}})"), "missing field `type`"},
      {binding(R"({"trigger":{"type":"manual","type":"manual"}})"), "duplicate field `type`"},
      {binding(R"({"trigger":{"type":"heartbeat"}})"), "missing field `interval`"},
      {binding(R"({"trigger":{"type":"event"}})"), "missing field `sources`"},
      {binding(R"({"trigger":{"type":"schedule","cron":"a","cron":"b"}})"), "duplicate field `cron`"},
      {binding(R"({"description":"x"})"), "missing field `trigger`"},
      {binding("{" + manual + R"(,"activities":[{"id":"a"}]})"), "missing field `intent`"},
      {activity(R"("on_error":{"retry":-1})"), "invalid value: integer `-1`, expected u32"},
      {activity(R"("on_error":{"retry":2.0})"), "invalid type: floating point `2.0`, expected u32"},
      {activity(R"("on_error":{"fallback":null})"), "expected value"},
      {activity(R"("on_error":{"fallback":5})"), "expected value"},
      {activity(R"("on_error":{"fallback":"retry"})"),
       "unknown variant `retry`, expected one of `notify_owner`, `skip`, `abort`"},
      {activity(R"("on_error":{"fallback":{"skip":1}})"), "invalid type: integer `1`, expected unit"},
      {activity(R"("token_budget":null)"), "invalid type: null, expected struct RoleTokenBudget"},
      {binding("{" + manual + R"(,"inputs":[]})"), "invalid type: sequence, expected a map"},
      {binding("{" + manual + R"(,"activities":null})"), "invalid type: null, expected a sequence"},
      {binding("{" + manual + R"(,"budget":null})"), "invalid type: null, expected struct RoleBudget"},
      {R"({"skills":null})", "invalid type: null, expected a sequence"},
      {R"({"pricing":{}})", "missing field `model`"},
      {R"({"pricing":{"model":"m","cost":"5"}})", "invalid type: string \"5\", expected f64"},
      {R"({"workflows":[]})", "invalid type: sequence, expected a map"},
  };
  for (const auto& c : cases) {
    auto config = parse_role_config(c.json);
    ASSERT_FALSE(config) << c.json;
    const std::string prefix = "manifest error: role.json: ";
    const std::string got = config.error().message();
    // Compares only the start, because the message goes on with the position, which is checked
    // separately on the next line.
    EXPECT_TRUE(got.starts_with(prefix + c.expected_start)) << c.json << " -> " << got;
    EXPECT_NE(got.find(" at line "), std::string::npos) << got;
  }
}

// Workflow names are map keys, so a repeat replaces the earlier entry and "second" wins, whereas a
// repeated struct field such as cron is refused. The unknown top-level key "x" is ignored.
TEST(RoleConfig, NullAndRepeatsWhereAllowed) {
  auto config = parse_role_config(R"({"pricing":null,"defaults":null,"workflows":{
      "w":{"trigger":{"type":"manual"},"description":"first"},"w":{"trigger":{"type":"manual"},"description":"second"}},
      "x":{"anything":true}})");
  ASSERT_TRUE(config) << config.error().message();
  EXPECT_FALSE(config->pricing || config->defaults);
  EXPECT_EQ(config->workflows.at("w").description, "second");
}

// Activity ids must be unique within one workflow; "a" in both "v" and "w" passes. Empty ids are
// exempt, so two of them do not clash.
TEST(RoleConfig, ChecksBeyondSingleFields) {
  const std::string manual = R"({"type":"manual"})";
  struct Case {
    std::string json;
    std::string error;  // empty: passes
  };
  // The last case calls insert(1, ...) to put a bad skills list just after the opening brace,
  // ahead of workflows. The workflow error is still the one reported, so the order of the checks
  // does not follow the order of the document.
  const Case cases[] = {
      {binding(R"({"trigger":{"type":"event","sources":[]}})"),
       "manifest error: workflow 'w' event trigger must have at least one source"},
      {binding(R"({"trigger":{"type":"event","sources":["x"]}})"), ""},
      {binding(R"({"trigger":)" + manual + R"(,"activities":[{"id":"a","intent":"1"},{"id":"a","intent":"2"}]})"),
       "manifest error: workflow 'w' has duplicate activity id: a"},
      {binding(R"({"trigger":)" + manual + R"(,"activities":[{"id":"","intent":"1"},{"id":"","intent":"2"}]})"), ""},
      {R"({"workflows":{"v":{"trigger":)" + manual + R"(,"activities":[{"id":"a","intent":"1"}]},"w":{"trigger":)" +
           manual + R"(,"activities":[{"id":"a","intent":"1"}]}}})",
       ""},
      {binding(R"({"trigger":{"type":"event","sources":[]}})").insert(1, R"("skills":["bad"],)"),
       "manifest error: workflow 'w' event trigger must have at least one source"},
  };
  for (const auto& c : cases) {
    auto config = parse_role_config(c.json);
    if (c.error.empty()) {
      // The error is read only when the assertion fails, because the streamed part is not
      // evaluated on success.
      EXPECT_TRUE(config) << c.json << ": " << config.error().message();
    } else {
      ASSERT_FALSE(config) << c.json;
      EXPECT_EQ(config.error().message(), c.error);
    }
  }
}

// A reference is either anything starting with "SKIL-", even with nothing after it, or exactly
// three parts: "@" plus a non-empty org, the literal "skills", and a non-empty name that may carry
// "@version". Case matters in both forms, and a fourth part or a second "@" at the front is
// refused.
TEST(RoleConfig, SkillReferences) {
  const std::pair<std::string, bool> refs[] = {
      {"@acme/skills/pdf", true},
      {"@acme/skills/pdf@2.1.0", true},
      {"SKIL-ABCDE-1234", true},
      {"SKIL-", true},
      {"", false},
      {"acme/skills/pdf", false},
      {"@acme/skill/pdf", false},
      {"@acme/Skills/pdf", false},
      {"@acme/skills", false},
      {"@acme/skills/", false},
      {"@/skills/pdf", false},
      {"@acme/skills/pdf/extra", false},
      {"@@acme/skills/pdf", false},
      {"skil-abcde", false},
  };
  for (const auto& [ref, ok] : refs) {
    auto config = parse_role_config(R"({"skills":[")" + ref + R"("]})");
    EXPECT_EQ(config.has_value(), ok) << ref;
    // The message ends with the rejected reference itself, so an empty one leaves the text ending
    // in a colon and a space.
    if (!ok) {
      EXPECT_EQ(config.error().message(),
                "manifest error: skill ref must be a qualified name (@org/skills/name): " + ref);
    }
  }
}

}  // namespace
}  // namespace vexo::pakt
