/*
 * Walks a parsed value tree recursively, either to copy it into a generic document or to find the
 * first container nested too deep.
 */
#include "common/json_generic.hpp"

namespace vexo::common::json_record {

nlohmann::json to_generic(const Value& value) {
  switch (value.kind) {
    case Value::Kind::Null:
      return nullptr;
    case Value::Kind::Boolean:
      return value.boolean;
    case Value::Kind::Integer:
      if (!value.negative) return value.magnitude;
      // The subtraction wraps in unsigned arithmetic and the cast reads it back as signed:
      // magnitude 5 gives -5, and 2^63 gives the lowest int64 without overflow.
      return static_cast<std::int64_t>(0 - value.magnitude);
    case Value::Kind::Float:
      return value.number;
    case Value::Kind::String:
      return value.text;
    case Value::Kind::Array: {
      auto out = nlohmann::json::array();
      for (const auto& item : value.items) out.push_back(to_generic(item));
      return out;
    }
    case Value::Kind::Object: {
      auto out = nlohmann::json::object();
      for (std::size_t i = 0; i < value.keys.size(); ++i) out[value.keys[i].text] = to_generic(value.items[i]);
      return out;
    }
  }
  return nullptr;
}

namespace {

const Value* deeper_than(const Value& value, std::size_t depth, std::size_t max_depth) {
  if (value.kind != Value::Kind::Array && value.kind != Value::Kind::Object) return nullptr;
  // Checked before descending, so the recursion stops one level past the limit. With max_depth 1,
  // [[7]] yields the inner array while [7] passes.
  if (depth > max_depth) return &value;
  for (const auto& item : value.items) {
    if (const Value* found = deeper_than(item, depth + 1, max_depth)) return found;
  }
  return nullptr;
}

}  // namespace

const Value* too_deep(const Value& value, std::size_t max_depth) { return deeper_than(value, 1, max_depth); }

}  // namespace vexo::common::json_record
