#pragma once
// Readable failure messages for results compared in the os tool's tests.
#include <ostream>

#include "tools/tool.hpp"

namespace vexo::tools {

inline void PrintTo(const ToolResult& result, std::ostream* out) {
  *out << (result.is_error ? "error: " : "ok: ") << result.content;
}

}  // namespace vexo::tools
