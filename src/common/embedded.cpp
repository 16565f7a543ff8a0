/*
 * Finds a table entry by linear scan and inflates it into a string of its recorded size.
 */
#include "common/embedded.hpp"

#include <zlib.h>

namespace vexo::common::embedded {

std::optional<std::string> read(std::span<const File> files, std::string_view name) {
  for (const auto& file : files) {
    if (file.name != name || file.data == nullptr) continue;
    std::string out(file.size, '\0');
    uLongf out_size = file.size;
    const int rc = uncompress(reinterpret_cast<Bytef*>(out.data()), &out_size,
                              reinterpret_cast<const Bytef*>(file.data), file.compressed_size);
    // A stream that inflates to fewer bytes than recorded is refused too, even when zlib reports
    // success.
    if (rc != Z_OK || out_size != file.size) return std::nullopt;
    return out;
  }
  return std::nullopt;
}

}  // namespace vexo::common::embedded
