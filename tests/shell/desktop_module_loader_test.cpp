// Loading the desktop module from its bytes: what is not a module of this program is refused with the reason,
// and the in-memory file of a refused image is not left open.
#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "common/fs.hpp"
#include "shell/desktop_module.hpp"

namespace vexo::shell {
namespace {

namespace fs = std::filesystem;

std::vector<std::byte> bytes_of(const std::string& text) {
  std::vector<std::byte> out;
  for (const char c : text) out.push_back(static_cast<std::byte>(c));
  return out;
}

// The in-memory files of the desktop module this process holds open.
std::size_t open_module_files() {
  std::size_t count = 0;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    const auto target = fs::read_symlink(entry.path(), error);
    if (!error && target.string().starts_with("/memfd:vexo-desktop-module")) ++count;
  }
  return count;
}

TEST(DesktopModuleLoader, AnImageThatIsNotThisProgramsModuleIsRefusedWithTheReason) {
  const auto older = common::fs::read_file(VEXO_OLDER_DESKTOP_MODULE);
  ASSERT_TRUE(older.has_value());
  struct Case {
    const char* what;
    std::vector<std::byte> image;
    std::string message_start;
  };
  const std::vector<Case> cases = {
      {"no image", {}, "this executable holds no desktop module"},
      {"not a shared object", bytes_of("not a module at all"), "cannot load the desktop module: /proc/self/fd/"},
      {"a module of another version", bytes_of(*older), "the desktop module does not match this executable"},
  };
  const std::size_t before = open_module_files();
  for (const auto& c : cases) {
    const auto loaded = load_desktop_module(c.image);
    ASSERT_FALSE(loaded.has_value()) << c.what;
    EXPECT_TRUE(loaded.error().starts_with(c.message_start)) << c.what << ": " << loaded.error();
  }
  EXPECT_EQ(open_module_files(), before);
}

}  // namespace
}  // namespace vexo::shell
