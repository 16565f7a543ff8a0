// version.json as the release server publishes it; a readable manifest is also compared with the running version.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "entry_point.hpp"
#include "updater/release_check.hpp"

extern "C" int VEXO_FUZZ_ENTRY_POINT(const std::uint8_t* data, std::size_t size) {
  const auto manifest = vexo::updater::parse_manifest(std::string_view(reinterpret_cast<const char*>(data), size));
  if (manifest) {
    (void)vexo::updater::evaluate_manifest(*manifest, "0.2.1", vexo::updater::InstallMethod::Direct);
  }
  return 0;
}
