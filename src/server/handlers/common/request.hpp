#pragma once
// The request side every handler family shares: reading a JSON body, the plain-text refusals of a body or query
// that cannot be read, and turning a handler's outcome (a JSON value or an AppError) into the answer.
#include <expected>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "common/json_record.hpp"
#include "server/http/json_body.hpp"
#include "server/http/middleware/answer.hpp"

namespace vexo::server::handlers {

// The body of a request as the transport hands it over.
struct RequestBody {
  std::optional<std::string_view> content_type;  // the Content-Type header, when sent
  std::string_view bytes;
};

// The body as a generic JSON value; the refusal (415 without a JSON content type, 400 for malformed JSON,
// nesting deeper than 128 included) is the plain-text answer to send instead of running the handler.
std::expected<common::json_record::Value, middleware::Answer> read_json_body(const RequestBody& body);

// The 422 plain-text answer to a body that is JSON but does not fit the handler's record.
middleware::Answer body_shape_rejection(std::string_view reason);

// The 400 plain-text answer to a query string that cannot be read (the pagination reader's wording).
middleware::Answer query_rejection_answer(std::string_view reason);

// Member `name` of a JSON object when it is a string; nothing for a non-object, a missing member or any
// other type. A repeated key counts with its last value.
std::optional<std::string> string_member(const common::json_record::Value& value, std::string_view name);

// Member `name` of a JSON object when it is a boolean; nothing otherwise (the last of repeated keys counts).
std::optional<bool> bool_member(const common::json_record::Value& value, std::string_view name);

// 200 with the value as compact JSON (invalid UTF-8 from stored rows written as U+FFFD).
middleware::Answer json_answer(const nlohmann::json& value);
// The JSON error answer of an AppError with its status (a 500 is logged as every handler error is).
middleware::Answer error_answer(const common::AppError& error);
// json_answer of the value or error_answer of the error.
middleware::Answer to_answer(const std::expected<nlohmann::json, common::AppError>& outcome);

}  // namespace vexo::server::handlers
