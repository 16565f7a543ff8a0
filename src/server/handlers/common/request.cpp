#include "server/handlers/common/request.hpp"

#include <nlohmann/json.hpp>

#include "server/http/api_error.hpp"
#include "server/http/pagination.hpp"

namespace vexo::server::handlers {

namespace {

constexpr std::string_view kPlainText = "text/plain; charset=utf-8";

middleware::Answer plain_answer(int status, std::string body) {
  return middleware::Answer{status, std::string(kPlainText), {}, std::move(body)};
}

char lower_ascii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lower_trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  std::string out;
  out.reserve(text.size());
  for (const char c : text) out += lower_ascii(c);
  return out;
}

}  // namespace

bool is_json_content_type(std::optional<std::string_view> content_type) {
  if (!content_type) return false;
  const std::string media = lower_trimmed(content_type->substr(0, content_type->find(';')));
  const std::size_t slash = media.find('/');
  if (slash == std::string::npos || media.substr(0, slash) != "application") return false;
  const std::string_view subtype = std::string_view(media).substr(slash + 1);
  return subtype == "json" || (subtype.size() > 5 && subtype.ends_with("+json"));
}

std::expected<common::json_record::Value, middleware::Answer> read_json_body(const RequestBody& body) {
  if (!is_json_content_type(body.content_type)) {
    return std::unexpected(plain_answer(415, "Unsupported request body: the Content-Type must be application/json"));
  }
  auto value = common::json_record::parse(body.bytes);
  if (!value) return std::unexpected(plain_answer(400, "Malformed JSON in the request body: " + value.error()));
  return std::move(*value);
}

middleware::Answer body_shape_rejection(std::string_view reason) {
  return plain_answer(422, "The request body does not fit: " + std::string(reason));
}

middleware::Answer query_rejection_answer(std::string_view reason) {
  const ApiResponse rejection = query_rejection(reason);
  return middleware::Answer{rejection.status, rejection.content_type, {}, rejection.body};
}

namespace {

// The value of the last member named `name`, or nothing for a non-object or a missing member.
const common::json_record::Value* last_member(const common::json_record::Value& value, std::string_view name) {
  if (value.kind != common::json_record::Value::Kind::Object) return nullptr;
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
