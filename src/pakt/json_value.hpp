#pragma once
// Free-form JSON inside a strictly read record (role inputs, an event's payload): the strict reader's value
// tree as a generic JSON value.
#include <nlohmann/json.hpp>

#include "common/json_record.hpp"

namespace vexo::pakt {

nlohmann::json to_generic_json(const common::json_record::Value& value);

// Reads any JSON value, null included.
common::json_record::Reader<nlohmann::json> any_json_value();

}  // namespace vexo::pakt
