/*
 * Turns request bodies, query refusals and handler outcomes into the values and answers the route
 * handlers pass on. A body goes through a content type check, then the JSON parser, and each step
 * has its own refusal, so a handler runs only with a parsed value. The member readers then pick
 * typed members out of that value, and to_answer closes the path by sending a result or an error
 * to its own writer.
 */
#include "server/handlers/common/request.hpp"

#include <nlohmann/json.hpp>

#include "server/http/api_error.hpp"
#include "server/http/json_body.hpp"
#include "server/http/pagination.hpp"

namespace vexo::server::handlers {

std::expected<common::json_record::Value, middleware::Answer> read_json_body(const RequestBody& body) {
  if (!is_json_content_type(body.content_type)) return std::unexpected(unsupported_body_answer());
  auto value = common::json_record::parse(body.bytes);
  if (!value) return std::unexpected(malformed_body_answer(value.error()));
  return std::move(*value);
}

middleware::Answer body_shape_rejection(std::string_view reason) { return body_shape_answer(reason); }

middleware::Answer query_rejection_answer(std::string_view reason) {
  const ApiResponse rejection = query_rejection(reason);
  return middleware::Answer{rejection.status, rejection.content_type, {}, rejection.body};
}

namespace {

// The value of the last member named `name`, or nothing for a non-object or a missing member.
const common::json_record::Value* last_member(const common::json_record::Value& value, std::string_view name) {
  if (value.kind != common::json_record::Value::Kind::Object) return nullptr;
  // Keys and items run in parallel, so the index of a key is the index of its value. Scanning from
  // the end lets the last duplicate win: for {"a":1,"a":2} index 1 matches first. The test comes
  // before the decrement, so an empty object never enters the loop.
  for (std::size_t i = value.keys.size(); i-- > 0;) {
    if (value.keys[i].text == name) return &value.items[i];
  }
  return nullptr;
}

}  // namespace

std::optional<std::string> string_member(const common::json_record::Value& value, std::string_view name) {
  const auto* member = last_member(value, name);
  if (member == nullptr || member->kind != common::json_record::Value::Kind::String) return std::nullopt;
  return member->text;
}

std::optional<bool> bool_member(const common::json_record::Value& value, std::string_view name) {
  const auto* member = last_member(value, name);
  if (member == nullptr || member->kind != common::json_record::Value::Kind::Boolean) return std::nullopt;
  return member->boolean;
}

middleware::Answer json_answer(const nlohmann::json& value) {
  // The replace handler matters because dump's default throws on invalid UTF-8.
  return middleware::Answer{
      200, "application/json", {}, value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)};
}

middleware::Answer error_answer(const common::AppError& error) {
  const ApiResponse response = error_response(error);
  return middleware::Answer{response.status, response.content_type, {}, response.body};
}

middleware::Answer to_answer(const std::expected<nlohmann::json, common::AppError>& outcome) {
  return outcome ? json_answer(*outcome) : error_answer(outcome.error());
}

}  // namespace vexo::server::handlers
