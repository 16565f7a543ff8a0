#pragma once
// One directory's entries as the file system lists them, with each entry's own type and size (links are
// not followed).
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vexo::platform {

struct DirEntry {
  std::string name;  // the file name's bytes, UTF-8 or not
  bool is_dir = false;  // a link to a directory is a link, not a directory
  std::uint64_t size = 0;  // bytes; 0 for directories
};

// Every entry but "." and "..", in listing order; an entry whose type cannot be read is left out. Nothing
// when the directory cannot be opened.
std::optional<std::vector<DirEntry>> list_directory(const std::filesystem::path& dir);

}  // namespace vexo::platform
