/*
 * Copies the strict reader's value tree into a generic JSON value by recursion, one call per
 * nested item. The reader built at the end wraps that copy, so its own step never returns an
 * error.
 */
#include "pakt/json_value.hpp"

namespace vexo::pakt {

nlohmann::json to_generic_json(const common::json_record::Value& value) {
  using Kind = common::json_record::Value::Kind;
  switch (value.kind) {
    case Kind::Null:
      return nullptr;
    case Kind::Boolean:
      return value.boolean;
    case Kind::Integer:
      if (value.negative) return -static_cast<std::int64_t>(value.magnitude);
      return value.magnitude;
    case Kind::Float:
      return value.number;
    case Kind::String:
      return value.text;
    case Kind::Array: {
      // Starting from array() keeps an empty list as []; a default-constructed value would come
      // out as null.
      auto out = nlohmann::json::array();
      for (const auto& item : value.items) out.push_back(to_generic_json(item));
      return out;
    }
    case Kind::Object: {
      auto out = nlohmann::json::object();
      for (std::size_t i = 0; i < value.items.size(); ++i) out[value.keys[i].text] = to_generic_json(value.items[i]);
      return out;
    }
  }
  return nullptr;
}

common::json_record::Reader<nlohmann::json> any_json_value() {
  auto read = [](const common::json_record::Value& value) -> std::expected<nlohmann::json, std::string> {
    return to_generic_json(value);
  };
  return {std::move(read), true};
}

}  // namespace vexo::pakt
