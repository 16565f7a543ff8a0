/*
 * Checks how object_schema cuts a JSON schema down to the three keys that are sent.
 */
#include "ai/tool_schema.hpp"

#include <gtest/gtest.h>

namespace vexo::ai::tool_schema {
namespace {

// The type becomes "object" whatever came in, even for an array. Properties are copied as they
// are, null included; required must be an array and loses its non-strings, so ["a",1,"b"] gives
// ["a","b"].
TEST(ToolSchemaTest, KeepsOnlyTypePropertiesAndStringRequired) {
  const struct {
    const char* schema;
    const char* sent;
  } cases[] = {
      {R"({"type":"string","properties":{"b":{"type":"string"},"a":{"z":1,"y":2}},"required":["a",1,"b"],"x":1})",
       R"({"type":"object","properties":{"a":{"y":2,"z":1},"b":{"type":"string"}},"required":["a","b"]})"},
      {R"({"properties":null})", R"({"type":"object","properties":null})"},
      {R"({"required":"a"})", R"({"type":"object"})"},
      {R"({"required":[1,2]})", R"({"type":"object","required":[]})"},
      {R"([1,2])", R"({"type":"object"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(object_schema(nlohmann::json::parse(c.schema)).dump(), c.sent) << c.schema;
}

}  // namespace
}  // namespace vexo::ai::tool_schema
