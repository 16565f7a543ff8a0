/*
 * Checks the exact JSON text that to_inline_workflow writes for a parsed workflow binding. Each
 * case goes through parse_role_config first, so parser defaults show up in the output as well. The
 * comparison covers the whole string, which makes key order, spacing and number formatting part of
 * the contract.
 */
#include <gtest/gtest.h>

#include "pakt/role.hpp"

namespace vexo::pakt {
namespace {

TEST(RoleInlineWorkflow, GoldenStrings) {
  struct Case {
    std::string role_json_binding;
    std::string expected;
  };
  // Object keys come out sorted and defaults are written in full, such as "max":4096. Trigger,
  // description and emit are left out. Each input is wrapped as a default with type "string"
  // whatever its JSON type: topic 5 becomes {"default":5,"type":"string"}. Both fallback spellings
  // end up as plain strings, so {"skip":null} is written as "skip".
  const Case cases[] = {
      {R"({"trigger":{"type":"manual"},"activities":[{"id":"a","intent":"do it","skills":["pdf"]}]})",
       R"({"activities":[{"cmds":[],"id":"a","intent":"do it","mcps":[],"model":"","on_error":{"fallback":"notify_owner","retry":1},"skills":["pdf"],"steps":[],"token_budget":{"max":4096}}],"budget":{"cost_estimate":"","total_per_run":0},"dependencies":{"skills":[],"workflows":[]},"id":"daily","inputs":{},"name":"daily","version":"1.0"})"},
      {R"({"trigger":{"type":"schedule","cron":"0 9 * * *"},"description":"not written","emit":"done",
          "inputs":{"topic":5,"lang":"en","opts":{"b":[1,2.5,null,true]}},"budget":{"total_per_run":900,"cost_estimate":"$0.10"},
          "activities":[{"id":"x","intent":"i","mcps":["m"],"cmds":["c"],"model":"fast","steps":["s1","s2"],
                         "token_budget":{"max":10},"on_error":{"retry":0,"fallback":"abort"}},
                        {"id":"y","intent":"j","on_error":{"fallback":{"skip":null}}}]})",
       R"({"activities":[{"cmds":["c"],"id":"x","intent":"i","mcps":["m"],"model":"fast","on_error":{"fallback":"abort","retry":0},"skills":[],"steps":["s1","s2"],"token_budget":{"max":10}},{"cmds":[],"id":"y","intent":"j","mcps":[],"model":"","on_error":{"fallback":"skip","retry":1},"skills":[],"steps":[],"token_budget":{"max":4096}}],"budget":{"cost_estimate":"$0.10","total_per_run":900},"dependencies":{"skills":[],"workflows":[]},"id":"daily","inputs":{"lang":{"default":"en","type":"string"},"opts":{"default":{"b":[1,2.5,null,true]},"type":"string"},"topic":{"default":5,"type":"string"}},"name":"daily","version":"1.0"})"},
  };
  for (const auto& c : cases) {
    auto config = role::parse_role_config(R"({"workflows":{"daily":)" + c.role_json_binding + "}}");
    ASSERT_TRUE(config) << config.error().message();
    // The argument supplies both "id" and "name" in the output; the map key is only used for the
    // lookup.
    EXPECT_EQ(config->workflows.at("daily").to_inline_workflow("daily"), c.expected);
  }
}

}  // namespace
}  // namespace vexo::pakt
