#pragma once
// The JSON body a route's handler reads, declared beside the route, and the check that runs before the handler:
// a request without a JSON content type (415) and a body that is no JSON (400) are refused for every such route;
// JSON that does not fit a typed record (422: a required member missing or given twice, a declared member of
// another type, a value that is neither an object nor an array of the members in order) is refused only where
// the handler reads a typed record. A route whose handler takes any JSON value gets every well-formed document;
// a route whose handler reads the raw bytes declares no body at all.
#include <optional>
#include <span>
#include <string_view>

#include "server/http/middleware/answer.hpp"

namespace vexo::server {

// The JSON type a member of a typed record must have.
enum class JsonKind { String, Array };

// A member of a typed record; every member of the records the routes read is required.
struct BodyMember {
  std::string_view name;
  JsonKind kind;
};

enum class BodyForm {
  Record,   // a typed record: the members below, named `record` in the refusal ("struct <record>")
  AnyJson,  // any JSON document, which the handler reads member by member
};

struct JsonBody {
  BodyForm form;
  std::string_view record;
  std::span<const BodyMember> members;
};

// True for application/json and application/<anything>+json, parameters and letter case aside.
bool is_json_content_type(std::optional<std::string_view> content_type);

// The plain-text refusals, worded alike wherever a body is read.
middleware::Answer unsupported_body_answer();                       // 415
middleware::Answer malformed_body_answer(std::string_view reason);  // 400
middleware::Answer body_shape_answer(std::string_view reason);      // 422

// Nothing when the body may reach the handler; otherwise the answer to send instead of running it.
std::optional<middleware::Answer> refuse_json_body(const JsonBody& body, std::optional<std::string_view> content_type,
                                                   std::string_view bytes);

}  // namespace vexo::server
