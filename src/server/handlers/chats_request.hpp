#pragma once
// The request side of the chat routes: reading a JSON body, reading the query records of the search and the
// companion routes, and turning a handler's outcome (a JSON value or an AppError) into the answer.
#include <cstdint>
#include <expected>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "common/json_record.hpp"
#include "server/middleware/answer.hpp"

namespace vexo::server::handlers::chats {

// The body of a request as the transport hands it over.
struct RequestBody {
  std::optional<std::string_view> content_type;  // the Content-Type header, when sent
  std::string_view bytes;
};

// True for application/json and application/<anything>+json, parameters and letter case aside.
bool is_json_content_type(std::optional<std::string_view> content_type);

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

// The query keys of the message search.
struct SearchQuery {
  std::string q;                       // empty when absent
  std::optional<std::string> chat_id;  // absent: the search looks in the chat whose id is empty
  std::int64_t limit = 50;
  std::int64_t offset = 0;
};
// Reads the form-encoded query; fails with the reason (a bad integer, "duplicate field `q`", ...).
std::expected<SearchQuery, std::string> parse_search_query(std::string_view raw_query);

// The companion route's one key `limit` (default 20); fails with the reason as above.
std::expected<std::int64_t, std::string> parse_companion_limit(std::string_view raw_query);

// 200 with the value as compact JSON (invalid UTF-8 from stored rows written as U+FFFD).
middleware::Answer json_answer(const nlohmann::json& value);
// The JSON error answer of an AppError with its status (a 500 is logged as every handler error is).
middleware::Answer error_answer(const common::AppError& error);
// json_answer of the value or error_answer of the error.
middleware::Answer to_answer(const std::expected<nlohmann::json, common::AppError>& outcome);

}  // namespace vexo::server::handlers::chats
