// The JSON records of a package: manifest.json (read and validated) and signatures.json.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "pakt/manifest.hpp"
#include "pakt/signing.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (auto manifest = vexo::pakt::Manifest::parse(bytes)) {
    (void)manifest->validate();
    (void)vexo::pakt::app_key(*manifest);
  }
  (void)vexo::pakt::signing::parse_signatures(bytes);
  (void)vexo::pakt::signing::parse_signatures(bytes, true);
  (void)vexo::pakt::check_tool_id(bytes);
  return 0;
}
