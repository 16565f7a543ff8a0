/*
 * Members of a parsed JSON object are looked up by name in its parallel key and item lists, and
 * int64_member adds a type and range check on top of any_member.
 */
#include "server/handlers/common/body_members.hpp"

#include <limits>

namespace vexo::server::handlers {

namespace {
using Kind = common::json_record::Value::Kind;
}  // namespace

// The pointer refers into the given value and lasts only as long as that value stays unchanged.
const common::json_record::Value* any_member(const common::json_record::Value& value, std::string_view name) {
  if (value.kind != Kind::Object) return nullptr;
  for (std::size_t i = value.keys.size(); i-- > 0;) {
    if (value.keys[i].text == name) return &value.items[i];
  }
  return nullptr;
}

std::optional<std::int64_t> int64_member(const common::json_record::Value& value, std::string_view name) {
  const auto* member = any_member(value, name);
  if (member == nullptr || member->kind != Kind::Integer) return std::nullopt;
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (!member->negative) {
    if (member->magnitude > kMax) return std::nullopt;
    return static_cast<std::int64_t>(member->magnitude);
  }
  // The negative side reaches one further, to 2^63, the magnitude of the smallest int64.
  if (member->magnitude > kMax + 1) return std::nullopt;
  // Negates in unsigned arithmetic, which wraps without overflow: 5 becomes 2^64 - 5, which
  // converts to -5.
  return static_cast<std::int64_t>(0 - member->magnitude);
}

}  // namespace vexo::server::handlers
