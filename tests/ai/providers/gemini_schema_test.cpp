/*
 * Feeds JSON schemas to convert_schema, writes the result back with to_json and compares the
 * dumped text with an exact string. Each table row is one independent conversion, so rows can be
 * added in any order. Inputs of the wrong shape, such as a bare true, still have to give a usable
 * schema.
 */
#include "ai/providers/gemini_schema.hpp"

#include <gtest/gtest.h>

namespace vexo::ai::providers::gemini {
namespace {

using nlohmann::json;

// Type names are matched without regard to case and come out in upper case. A missing, null or
// array type falls back to OBJECT, while "null" and "any" become STRING. An enum keeps just its
// strings, so [1,2] leaves an empty list.
TEST(GeminiSchemaTest, ConvertsToTheRestrictedForm) {
  const struct {
    const char* input;
    // Compared as text, so the members must stand in alphabetical order without spaces.
    const char* expected;
  } cases[] = {
      // Keywords Gemini does not know are dropped at every depth.
      {R"({"type":"object","properties":{"path":{"type":"string","minLength":1,"format":"uri"}},
           "required":["path"],"additionalProperties":false,"$schema":"x"})",
       R"({"properties":{"path":{"type":"STRING"}},"required":["path"],"type":"OBJECT"})"},
      {R"({"type":"null"})", R"({"type":"STRING"})"},
      {R"({"type":"any","description":"free"})", R"({"description":"free","type":"STRING"})"},
      {R"({"type":"Integer"})", R"({"type":"INTEGER"})"},
      {R"({"type":["string","null"]})", R"({"type":"OBJECT"})"},
      {R"({"type":null,"description":7})", R"({"type":"OBJECT"})"},
      {R"({"enum":[1,2]})", R"({"enum":[],"type":"OBJECT"})"},
      {R"({"type":"string","enum":["a",1,"b"],"required":"a"})", R"({"enum":["a","b"],"type":"STRING"})"},
      {R"({"type":"array"})", R"({"type":"ARRAY"})"},
      {R"({"type":"array","items":{"type":"number","maximum":3}})", R"({"items":{"type":"NUMBER"},"type":"ARRAY"})"},
      {R"({"type":"array","items":5})", R"({"items":{"type":"OBJECT"},"type":"ARRAY"})"},
      {R"({"type":"array","items":null})", R"({"items":{"type":"OBJECT"},"type":"ARRAY"})"},
      {"true", R"({"type":"OBJECT"})"},
      {R"({"properties":{}})", R"({"properties":{},"type":"OBJECT"})"},
      {R"({"properties":[]})", R"({"type":"OBJECT"})"},
      {R"({"type":"object","properties":{"b":{"type":"object","properties":{"x":{"type":"boolean"}}},"a":{}}})",
       R"({"properties":{"a":{"type":"OBJECT"},"b":{"properties":{"x":{"type":"BOOLEAN"}},"type":"OBJECT"}},)"
       R"("type":"OBJECT"})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(to_json(convert_schema(json::parse(c.input))).dump(), c.expected) << c.input;
  }
}

}  // namespace
}  // namespace vexo::ai::providers::gemini
