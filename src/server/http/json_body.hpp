#pragma once
// The JSON body a route's handler reads, declared beside the route, and the check that refuses a body of the
// wrong shape before the handler runs: a request without a JSON content type (415), a body that is no JSON
// (400), and JSON that does not fit the route's record (422: not an object, a member given twice, a required
// member missing, a declared member of another type). Members the record does not declare are ignored.
#include <optional>
#include <span>
#include <string_view>

#include "server/http/middleware/answer.hpp"

namespace vexo::server {

// The JSON type a declared member must have; Any takes every value (the handler reads it itself).
enum class JsonKind { String, Boolean, Integer, Array, Object, Any };

struct BodyMember {
  std::string_view name;
  JsonKind kind;
  bool required = false;
};

enum class BodyForm {
  Record,          // a JSON object with the declared members
  OptionalRecord,  // the same, or no body at all
  AnyJson,         // any JSON document (the handler passes it on or checks it itself)
};

struct JsonBody {
  BodyForm form;
  std::span<const BodyMember> members;
};

// True for application/json and application/<anything>+json, parameters and letter case aside.
bool is_json_content_type(std::optional<std::string_view> content_type);

// The plain-text refusals, worded alike wherever a body is read.
middleware::Answer unsupported_body_answer();                       // 415
middleware::Answer malformed_body_answer(std::string_view reason);  // 400
middleware::Answer body_shape_answer(std::string_view reason);      // 422

// Nothing when the body fits; otherwise the answer to send instead of running the handler.
std::optional<middleware::Answer> refuse_json_body(const JsonBody& body, std::optional<std::string_view> content_type,
                                                   std::string_view bytes);

}  // namespace vexo::server
