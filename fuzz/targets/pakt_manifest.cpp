// The JSON records of a package and of the cloud: manifest.json (read and validated), signatures.json and
// an app install event.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "entry_point.hpp"
#include "pakt/install_event.hpp"
#include "pakt/manifest.hpp"
#include "pakt/signing.hpp"

extern "C" int VEXO_FUZZ_ENTRY_POINT(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (auto manifest = vexo::pakt::Manifest::parse(bytes)) {
    (void)manifest->validate();
    (void)vexo::pakt::app_key(*manifest);
  }
  (void)vexo::pakt::signing::parse_signatures(bytes);
  (void)vexo::pakt::signing::parse_signatures(bytes, true);
  (void)vexo::pakt::check_tool_id(bytes);
  (void)vexo::pakt::InstallEvent::parse(bytes);
  return 0;
}
