#include "server/http/json_body.hpp"

#include <set>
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

bool body_fits(const jr::Value& value, JsonKind kind) {
  switch (kind) {
    case JsonKind::String:
      return value.kind == jr::Value::Kind::String;
    case JsonKind::Boolean:
      return value.kind == jr::Value::Kind::Boolean;
    case JsonKind::Integer:
      return value.kind == jr::Value::Kind::Integer;
    case JsonKind::Array:
      return value.kind == jr::Value::Kind::Array;
    case JsonKind::Object:
      return value.kind == jr::Value::Kind::Object;
    case JsonKind::Any:
      return true;
  }
  return true;
}

std::string_view body_expected(JsonKind kind) {
  switch (kind) {
    case JsonKind::String:
      return "a string";
    case JsonKind::Boolean:
      return "a boolean";
    case JsonKind::Integer:
      return "i64";
    case JsonKind::Array:
      return "a sequence";
    case JsonKind::Object:
      return "a map";
    case JsonKind::Any:
      break;
  }
  return "any value";
}

// The reason the object does not fit the record, or nothing.
std::optional<std::string> body_misfit(const jr::Value& value, std::span<const BodyMember> members) {
  if (value.kind != jr::Value::Kind::Object) return jr::invalid_type(value, "a map");
  std::set<std::string_view> seen;
  for (std::size_t i = 0; i < value.keys.size(); ++i) {
    const auto& key = value.keys[i];
    if (!seen.insert(key.text).second) return jr::with_position("duplicate field `" + key.text + "`", key.at);
    for (const auto& member : members) {
      if (member.name == key.text && !body_fits(value.items[i], member.kind)) {
        return jr::invalid_type(value.items[i], body_expected(member.kind));
      }
    }
  }
  for (const auto& member : members) {
    if (member.required && !seen.contains(member.name)) {
      return jr::with_position("missing field `" + std::string(member.name) + "`", value.end);
    }
  }
  return std::nullopt;
}

}  // namespace

bool is_json_content_type(std::optional<std::string_view> content_type) {
  if (!content_type) return false;
  const std::string media =
      common::text::to_lower(common::text::trim(content_type->substr(0, content_type->find(';'))));
  const std::size_t slash = media.find('/');
  if (slash == std::string::npos || media.substr(0, slash) != "application") return false;
  const std::string_view subtype = std::string_view(media).substr(slash + 1);
  return subtype == "json" || (subtype.size() > 5 && subtype.ends_with("+json"));
}

middleware::Answer unsupported_body_answer() {
  return body_plain(415, "Unsupported request body: the Content-Type must be application/json");
}

middleware::Answer malformed_body_answer(std::string_view reason) {
  return body_plain(400, "Malformed JSON in the request body: " + std::string(reason));
}

middleware::Answer body_shape_answer(std::string_view reason) {
  return body_plain(422, "The request body does not fit: " + std::string(reason));
}

std::optional<middleware::Answer> refuse_json_body(const JsonBody& body, std::optional<std::string_view> content_type,
                                                   std::string_view bytes) {
  if (body.form == BodyForm::OptionalRecord && bytes.empty()) return std::nullopt;
  if (!is_json_content_type(content_type)) return unsupported_body_answer();
  auto value = jr::parse(bytes);
  if (!value) return malformed_body_answer(value.error());
  if (body.form == BodyForm::AnyJson) return std::nullopt;
  if (auto misfit = body_misfit(*value, body.members)) return body_shape_answer(*misfit);
  return std::nullopt;
}

}  // namespace vexo::server
