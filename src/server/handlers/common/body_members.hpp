#pragma once
// More typed looks into a free-form JSON body, beside the string and boolean readers of request.hpp: a member
// counts only when it holds the expected JSON type (a key of another type, null included, counts as absent; a
// repeated key counts with its last value), and a body that is not an object has no members.
#include <cstdint>
#include <optional>
#include <string_view>

#include "common/json_record.hpp"
#include "server/handlers/common/request.hpp"

namespace vexo::server::handlers {

// The member's value whatever its type, or nothing.
const common::json_record::Value* any_member(const common::json_record::Value& value, std::string_view name);
// A JSON number without fraction or exponent that fits a signed 64-bit integer.
std::optional<std::int64_t> int64_member(const common::json_record::Value& value, std::string_view name);

}  // namespace vexo::server::handlers
