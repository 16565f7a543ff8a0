// Workflow definitions (workflow.json files and inline role automations).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "entry_point.hpp"
#include "workflow/definition.hpp"

extern "C" int VEXO_FUZZ_ENTRY_POINT(const std::uint8_t* data, std::size_t size) {
  (void)vexo::workflow::WorkflowDef::parse(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
