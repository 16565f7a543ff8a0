#pragma once
// The one way cloud answers are read into records and records written back: the strict record reader with
// the cloud's nesting limit, values of any JSON kind kept whole, and writers that keep a record's declared
// member order or, for generic answers, the ascending byte order of the keys.
#include <cstddef>
#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "common/json_generic.hpp"
#include "common/json_record.hpp"

namespace vexo::comm::api {

namespace jr = common::json_record;
using OrderedJson = nlohmann::ordered_json;

// Arrays and objects may nest 127 levels, the answer's own value counting as the first.
inline constexpr std::size_t kAnswerMaxDepth = 127;

// Any JSON value, held unchanged (null included; wrap in jr::optional to make null absent).
jr::Reader<nlohmann::json> any_json();

// The parsed answer, or the reason it is no JSON the cloud may send (syntax, trailing text, nesting).
std::expected<jr::Value, std::string> parse_answer(std::string_view text);

// The answer read as one record.
template <class T>
std::expected<T, std::string> decode(std::string_view text, const jr::Reader<T>& reader) {
  auto value = parse_answer(text);
  if (!value) return std::unexpected(std::move(value.error()));
  return reader.read(*value);
}

// Compact JSON text; invalid UTF-8 in a text is replaced rather than refused.
std::string compact(const nlohmann::json& value);
std::string compact(const OrderedJson& value);

// A record written in declared order, as a generic document whose objects list keys in byte order.
nlohmann::json sorted(const OrderedJson& value);

}  // namespace vexo::comm::api
