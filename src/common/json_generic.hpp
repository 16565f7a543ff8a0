#pragma once
// Bridges from a strictly parsed JSON value to what record readers need beside typed fields: a generic
// document for values kept as they arrived, and a nesting check for readers with a lower limit.
#include <cstddef>
#include <nlohmann/json.hpp>

#include "common/json_record.hpp"

namespace vexo::common::json_record {

// The value as a generic document. A key given twice keeps its last value.
nlohmann::json to_generic(const Value& value);

// The first array or object nested more than max_depth levels deep (the value itself is level 1), if any.
const Value* too_deep(const Value& value, std::size_t max_depth);

}  // namespace vexo::common::json_record
