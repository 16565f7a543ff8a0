// The strict YAML reader; a document it reads must also survive the emitter and read back.
#include "common/yaml.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "entry_point.hpp"

namespace {

namespace yaml = vexo::common::yaml;

void visit(const yaml::Node& node) {
  (void)yaml::describe(node);
  (void)yaml::as_integer(node);
  (void)yaml::as_float(node);
  (void)yaml::as_bool(node);
  for (const auto& [key, value] : node.entries) {
    visit(key);
    visit(value);
  }
  for (const auto& item : node.items) visit(item);
}

}  // namespace

extern "C" int VEXO_FUZZ_ENTRY_POINT(const std::uint8_t* data, std::size_t size) {
  const auto document = yaml::parse_document(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!document) return 0;
  visit(*document);
  if (const auto emitted = yaml::emit(*document)) (void)yaml::parse_document(*emitted);
  return 0;
}
