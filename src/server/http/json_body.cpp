/*
 * Checks a request body against the route's declaration before the handler runs. The tests go from
 * cheap to specific: content type, then JSON syntax, then the record's shape, and the first
 * failure decides the status. The shape test builds a record description from the declared members
 * and runs it through the shared record reader.
 */
#include "server/http/json_body.hpp"

#include <string>

#include "common/json_record.hpp"
#include "common/text.hpp"

namespace vexo::server {

namespace {

namespace jr = common::json_record;

constexpr std::string_view kPlainText = "text/plain; charset=utf-8";

middleware::Answer body_plain(int status, std::string text) {
  return middleware::Answer{status, std::string(kPlainText), {}, std::move(text)};
}

std::expected<void, std::string> body_member_fits(const jr::Value& value, JsonKind kind) {
  switch (kind) {
    case JsonKind::String:
      if (value.kind != jr::Value::Kind::String) return std::unexpected(jr::invalid_type(value, "a string"));
      return {};
    case JsonKind::Array:
      if (value.kind != jr::Value::Kind::Array) return std::unexpected(jr::invalid_type(value, "a sequence"));
      return {};
  }
  return {};
}

// The record as the handler's own record reader sees it, so that both refuse a body with the same words.
jr::detail::RecordShape body_record_shape(const JsonBody& body) {
  jr::detail::RecordShape shape{std::string(body.record), {}};
  for (const auto& member : body.members) {
    // The kind is captured by value because the check runs after this loop has ended. The target
    // pointer is ignored: the check validates and stores nothing.
    shape.fields.push_back({std::string(member.name), false, [kind = member.kind](void*, const jr::Value& value) {
                              return body_member_fits(value, kind);
                            }});
  }
  return shape;
}

}  // namespace

bool is_json_content_type(std::optional<std::string_view> content_type) {
  if (!content_type) return false;
  // Without a semicolon, find returns npos and substr keeps the whole value. "Application/JSON;
  // charset=utf-8" becomes "application/json".
  const std::string media =
      common::text::to_lower(common::text::trim(content_type->substr(0, content_type->find(';'))));
  const std::size_t slash = media.find('/');
  if (slash == std::string::npos || media.substr(0, slash) != "application") return false;
  const std::string_view subtype = std::string_view(media).substr(slash + 1);
  // The length test demands something before the suffix: "problem+json" passes, a bare "+json"
  // does not.
  return subtype == "json" || (subtype.size() > 5 && subtype.ends_with("+json"));
}

middleware::Answer unsupported_body_answer() {
  return body_plain(415, "Expected request with `Content-Type: application/json`");
}

middleware::Answer malformed_body_answer(std::string_view reason) {
  return body_plain(400, "Failed to parse the request body as JSON: " + std::string(reason));
}

middleware::Answer body_shape_answer(std::string_view reason) {
  return body_plain(422, "Failed to deserialize the JSON body into the target type: " + std::string(reason));
}

std::optional<middleware::Answer> refuse_json_body(const JsonBody& body, std::optional<std::string_view> content_type,
                                                   std::string_view bytes) {
  if (!is_json_content_type(content_type)) return unsupported_body_answer();
  auto value = jr::parse(bytes);
  if (!value) return malformed_body_answer(value.error());
  if (body.form == BodyForm::AnyJson) return std::nullopt;
  // A null target is enough here, since the member checks never write to it.
  if (auto fits = jr::detail::read_record(*value, body_record_shape(body), nullptr); !fits) {
    return body_shape_answer(fits.error());
  }
  return std::nullopt;
}

}  // namespace vexo::server
