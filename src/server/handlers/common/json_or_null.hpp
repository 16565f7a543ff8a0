#pragma once
// A stored value that may be absent, as answers write it: the value, or JSON null.
#include <nlohmann/json.hpp>
#include <optional>

namespace vexo::server::handlers {

template <class T>
nlohmann::json json_or_null(const std::optional<T>& value) {
  return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

}  // namespace vexo::server::handlers
