/*
 * Turns answer text into checked JSON values and writes JSON back as text. Parsing is followed by
 * a nesting check before decode hands the value to a record reader. In the other direction compact
 * gives the text, and sorted changes an ordered document into one with keys in byte order.
 */
#include "comm/api/record_io.hpp"

namespace vexo::comm::api {

jr::Reader<nlohmann::json> any_json() {
  return {[](const jr::Value& value) -> std::expected<nlohmann::json, std::string> { return jr::to_generic(value); },
          false};
}

std::expected<jr::Value, std::string> parse_answer(std::string_view text) {
  auto value = jr::parse(text);
  if (!value) return std::unexpected(std::move(value.error()));
  // The check returns the offending value, whose position goes into the error text. At the limit
  // of 127, an array nested 127 deep passes and one nested 128 deep is refused.
  if (const jr::Value* deep = jr::too_deep(*value, kAnswerMaxDepth)) {
    return std::unexpected(jr::with_position("recursion limit exceeded", deep->at));
  }
  return value;
}

std::string compact(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string compact(const OrderedJson& value) {
  return value.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
}

// Recurses so that nested objects are reordered too, while arrays keep their order.
// {"b":1,"a":{"d":2,"c":3}} becomes {"a":{"c":3,"d":2},"b":1}.
nlohmann::json sorted(const OrderedJson& value) {
  if (value.is_object()) {
    auto out = nlohmann::json::object();
    for (const auto& [key, member] : value.items()) out[key] = sorted(member);
    return out;
  }
  if (value.is_array()) {
    auto out = nlohmann::json::array();
    for (const auto& item : value) out.push_back(sorted(item));
    return out;
  }
  // Scalars keep their exact kind (an integer stays an integer, 4.0 stays a float).
  switch (value.type()) {
    case nlohmann::json::value_t::null:
      return nullptr;
    case nlohmann::json::value_t::boolean:
      return value.get<bool>();
    case nlohmann::json::value_t::number_integer:
      return value.get<std::int64_t>();
    case nlohmann::json::value_t::number_unsigned:
      return value.get<std::uint64_t>();
    case nlohmann::json::value_t::number_float:
      return value.get<double>();
    case nlohmann::json::value_t::string:
      return value.get<std::string>();
    default:
      return nlohmann::json::parse(value.dump());
  }
}

}  // namespace vexo::comm::api
