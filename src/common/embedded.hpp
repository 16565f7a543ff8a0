#pragma once
// Files compiled into the executable by the vexo_embed build step (cmake/VexoEmbed.cmake). Each owning
// subsystem exposes its own table through a generated accessor; this is the one way to read them.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vexo::common::embedded {

// One embedded file: zlib-compressed bytes and the original size.
struct File {
  std::string_view name;
  const char* data;
  std::size_t compressed_size;
  std::size_t size;
};

// The file's original bytes, inflated on demand; nothing when the table has no such name.
std::optional<std::string> read(std::span<const File> files, std::string_view name);

}  // namespace vexo::common::embedded
