/*
 * Splits a judged path into its parent folder, which is opened and held, and its last name, which
 * is handed back unopened.
 */
#include "tools/os/judged_place.hpp"

namespace vexo::tools::os::file_tool {

std::expected<JudgedPlace, std::error_code> open_judged_place(const std::filesystem::path& judged,
                                                              bool create_missing) {
  auto dir = platform::HeldDir::open_link_free(judged.parent_path(), create_missing);
  if (!dir) return std::unexpected(dir.error());
  return JudgedPlace{std::move(*dir), judged.filename().string()};
}

}  // namespace vexo::tools::os::file_tool
