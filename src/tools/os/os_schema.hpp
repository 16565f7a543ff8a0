#pragma once
// The input schema of the "os" tool: one flat object of 64 properties, of which only "action" is required.
#include <nlohmann/json_fwd.hpp>

namespace vexo::tools::os {

// A new copy of the schema on every call.
nlohmann::json os_schema();

}  // namespace vexo::tools::os
