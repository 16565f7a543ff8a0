// The check before a handler that reads a JSON body: the reader's three refusals with their exact texts, a typed
// record read as the handlers' own record reader reads it, and any well-formed document let through to a route
// that takes any JSON value.
#include "server/http/json_body.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace vexo::server {
namespace {

constexpr BodyMember kLogin[] = {{"email", JsonKind::String}, {"password", JsonKind::String}};
constexpr BodyMember kApprove[] = {{"deps", JsonKind::Array}};
constexpr JsonBody kLoginBody{BodyForm::Record, "LoginRequest", kLogin};
constexpr JsonBody kApproveBody{BodyForm::Record, "ApproveRequest", kApprove};
constexpr JsonBody kAnyBody{BodyForm::AnyJson, {}, {}};

TEST(JsonBodyTest, RefusesWithTheReadersOwnTextsAndLetsThroughWhatTheRouteReads) {
  const std::string typed = "Failed to deserialize the JSON body into the target type: ";
  struct Case {
    const JsonBody* body;
    std::optional<std::string_view> content_type;
    std::string_view bytes;
    int status;  // 0: let through
    std::string text;
  };
  const Case cases[] = {
      {&kAnyBody, std::nullopt, "{}", 415, "Expected request with `Content-Type: application/json`"},
      {&kLoginBody, "text/plain", R"({"email":"a","password":"b"})", 415,
       "Expected request with `Content-Type: application/json`"},
      {&kAnyBody, "application/json", "", 400, "Failed to parse the request body as JSON: "},
      {&kLoginBody, "application/json", "{", 400, "Failed to parse the request body as JSON: "},
      // Any JSON value reaches a handler that takes one, whatever its shape.
      {&kAnyBody, "application/json", "[]", 0, ""},
      {&kAnyBody, "application/json", "5", 0, ""},
      {&kAnyBody, "application/vnd.api+json", R"({"title":42})", 0, ""},
      // A typed record: members present, once, of their type; other members ignored; an array by position.
      {&kLoginBody, "application/json", R"({"email":"a","password":"b","extra":1})", 0, ""},
      {&kLoginBody, "application/json", R"(["a","b"])", 0, ""},
      {&kLoginBody, "application/json", "{}", 422, typed + "missing field `email` at line 1 column 2"},
      {&kLoginBody, "application/json", R"({"email":"a"})", 422,
       typed + "missing field `password` at line 1 column 13"},
      {&kLoginBody, "application/json", "[]", 422,
       typed + "invalid length 0, expected struct LoginRequest with 2 elements at line 1 column 2"},
      {&kLoginBody, "application/json", R"({"email":5,"password":"b"})", 422,
       typed + "invalid type: integer `5`, expected a string at line 1 column 10"},
      {&kLoginBody, "application/json", R"({"email":"a","email":"b","password":"c"})", 422,
       typed + "duplicate field `email` at line 1 column 20"},
      {&kLoginBody, "application/json", "\"text\"", 422,
       typed + "invalid type: string \"text\", expected struct LoginRequest at line 1 column 6"},
      {&kApproveBody, "application/json", R"({"deps":[]})", 0, ""},
      {&kApproveBody, "application/json", R"({"deps":{}})", 422,
       typed + "invalid type: map, expected a sequence at line 1 column 9"},
  };
  for (const auto& c : cases) {
    const auto refused = refuse_json_body(*c.body, c.content_type, c.bytes);
    if (c.status == 0) {
      EXPECT_FALSE(refused.has_value()) << c.bytes << ": " << refused->body;
      continue;
    }
    ASSERT_TRUE(refused.has_value()) << c.bytes;
    EXPECT_EQ(refused->status, c.status) << c.bytes;
    EXPECT_EQ(refused->content_type, "text/plain; charset=utf-8") << c.bytes;
    if (c.status == 400) {
      EXPECT_TRUE(refused->body.starts_with(c.text) && refused->body.size() > c.text.size()) << refused->body;
    } else {
      EXPECT_EQ(refused->body, c.text) << c.bytes;
    }
  }
}

}  // namespace
}  // namespace vexo::server
