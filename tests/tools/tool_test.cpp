/*
 * Checks the tool result helpers, the parsing of a domain input from JSON, and the rules that
 * derive approval and resource kinds from a call's input. The larger tests are tables of JSON
 * texts: each text is parsed afresh, passed to the function or functions under test, and compared
 * with the exact value or error text in its row.
 */
#include "tools/tool.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tools/domain_input.hpp"
#include "tools/resources.hpp"

namespace vexo::tools {
namespace {

TEST(ToolResult, OkAndErrorCarryTextWithoutImage) {
  // The braces fill the text, the image and the error flag in that order, so the two helpers
  // differ only in the last value.
  EXPECT_EQ(ToolResult::error("x"), (ToolResult{"x", std::nullopt, true}));
  EXPECT_EQ(ToolResult::ok(""), (ToolResult{"", std::nullopt, false}));
}

TEST(DomainInput, ReadsObjectsAndArraysWithFixedErrorTexts) {
  struct Case {
    const char* input;
    std::optional<DomainInput> expected;
    const char* error;
  };
  // An object needs an action, while a missing resource reads as empty and unknown fields are
  // ignored. The array form is positional, resource first and then action, and must hold exactly
  // two elements. A wrong type is reported with the value found, except for null and sequences,
  // which are only named.
  const Case cases[] = {
      {R"({"action": "list"})", DomainInput{"", "list"}, ""},
      {R"({"resource": "file", "action": "read", "other": 1})", DomainInput{"file", "read"}, ""},
      {R"(["file", "read"])", DomainInput{"file", "read"}, ""},
      {R"({"resource": "file"})", std::nullopt, "missing field `action`"},
      {R"({"resource": 5, "action": "x"})", std::nullopt, "invalid type: integer `5`, expected a string"},
      {R"({"action": null})", std::nullopt, "invalid type: null, expected a string"},
      {R"({"action": 2.5})", std::nullopt, "invalid type: floating point `2.5`, expected a string"},
      {R"({"action": true})", std::nullopt, "invalid type: boolean `true`, expected a string"},
      {R"({"action": ["a"]})", std::nullopt, "invalid type: sequence, expected a string"},
      {R"([])", std::nullopt, "invalid length 1, expected struct DomainInput with 2 elements"},
      {R"(["file"])", std::nullopt, "invalid length 1, expected struct DomainInput with 2 elements"},
      {R"(["a", "b", "c"])", std::nullopt, "invalid length 3, expected fewer elements in array"},
      {R"([1, "b"])", std::nullopt, "invalid type: integer `1`, expected a string"},
      {R"("read")", std::nullopt, "invalid type: string \"read\", expected struct DomainInput"},
      {R"(null)", std::nullopt, "invalid type: null, expected struct DomainInput"},
  };
  for (const Case& c : cases) {
    const auto got = parse_domain_input(nlohmann::json::parse(c.input));
    // A row with an expected value must parse, and its error text is not looked at. The ASSERT in
    // each branch stops the test before the wrong side of the result is read.
    if (c.expected) {
      ASSERT_TRUE(got.has_value()) << c.input << ": " << got.error();
      EXPECT_EQ(*got, *c.expected) << c.input;
    } else {
      ASSERT_FALSE(got.has_value()) << c.input;
      EXPECT_EQ(got.error(), c.error) << c.input;
    }
  }
}

TEST(ResourceRules, OsAndWebAnswersFollowTheAddressedResource) {
  using K = std::optional<ToolResourceKind>;
  struct Case {
    const char* input;
    bool os_approval;
    K os_kind;
    K web_kind;
  };
  // When the resource is missing or empty, the action decides: a lone "read" needs no approval,
  // and "click" means Screen for the OS rule but Browser for the web rule. A given resource
  // outweighs the action, so "search" with "navigate" has no browser kind. Names match exactly,
  // and what is not recognised, such as "File" or an empty object, requires approval. The array
  // form is not interpreted here, so "window" in an array yields no kind.
  const Case cases[] = {
      {R"({"resource": "file", "action": "read"})", false, std::nullopt, std::nullopt},
      {R"({"resource": "window", "action": "list"})", true, ToolResourceKind::Screen, std::nullopt},
      {R"({"resource": "capture", "action": "x"})", false, ToolResourceKind::Screen, std::nullopt},
      {R"({"action": "read"})", false, std::nullopt, std::nullopt},
      {R"({})", true, std::nullopt, std::nullopt},
      {R"({"resource": "File"})", true, std::nullopt, std::nullopt},
      {R"({"resource": "", "action": "click"})", true, ToolResourceKind::Screen, ToolResourceKind::Browser},
      {R"({"resource": "devtools", "action": "x"})", true, std::nullopt, ToolResourceKind::Browser},
      {R"({"resource": "search", "action": "navigate"})", false, std::nullopt, std::nullopt},
      {R"({"action": "exec"})", false, std::nullopt, std::nullopt},
      {R"(["window", "list"])", true, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    const auto input = nlohmann::json::parse(c.input);
    EXPECT_EQ(os_requires_approval_for(input), c.os_approval) << c.input;
    EXPECT_EQ(os_resource_kind(input), c.os_kind) << c.input;
    EXPECT_EQ(web_resource_kind(input), c.web_kind) << c.input;
  }
}

TEST(ResourceRules, DisplayNamesAndGrantKeys) {
  EXPECT_EQ(to_string(ToolResourceKind::Screen), "Screen");
  EXPECT_EQ(to_string(ToolResourceKind::Browser), "Browser");
  // The grant key is the lower-case form, distinct from the display name above, so the two cannot
  // stand in for each other.
  EXPECT_EQ(grant_key(ToolResourceKind::Browser), "browser");
  const std::pair<Origin, const char*> origins[] = {{Origin::User, "User"},
                                                    {Origin::Comm, "Comm"},
                                                    {Origin::App, "App"},
                                                    {Origin::Skill, "Skill"},
                                                    {Origin::System, "System"}};
  for (const auto& [origin, name] : origins) {
    EXPECT_EQ(to_string(origin), name);
  }
}

}  // namespace
}  // namespace vexo::tools
