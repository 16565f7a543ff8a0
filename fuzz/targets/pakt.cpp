// A .pakt package as downloaded: written to a fresh folder and unpacked there, under tight limits so that a
// single input stays quick. Whatever it holds must stay inside the folder.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "entry_point.hpp"
#include "pakt/reader.hpp"

extern "C" int VEXO_FUZZ_ENTRY_POINT(const std::uint8_t* data, std::size_t size) {
  namespace fs = std::filesystem;
  std::string pattern = (fs::temp_directory_path() / "vexo-fuzz-pakt-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) std::abort();
  const fs::path root(pattern);
  const fs::path work = root / "inside";
  fs::create_directories(work);
  const fs::path archive = work / "app.pakt";
  {
    std::ofstream out(archive, std::ios::binary);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  const vexo::pakt::reader::Limits limits{1 << 20, 4 << 20, 1000};
  (void)vexo::pakt::reader::ensure_extracted(archive, limits);
  (void)vexo::pakt::reader::read_entry(archive, "manifest.json", limits);
  // Nothing may have been written beside the destination folder.
  for (const auto& entry : fs::directory_iterator(root)) {
    if (entry.path() != work) std::abort();
  }
  fs::remove_all(root);
  return 0;
}
