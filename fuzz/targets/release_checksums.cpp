// checksums.txt of a release: the line for the asset, and the comparison with a computed digest.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "entry_point.hpp"
#include "updater/checksums.hpp"

extern "C" int VEXO_FUZZ_ENTRY_POINT(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (const auto digest = vexo::updater::find_listed_digest(text, "vexo-linux-amd64")) {
    (void)vexo::updater::digest_matches(*digest, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  }
  return 0;
}
