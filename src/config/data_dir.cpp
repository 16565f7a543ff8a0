/*
 * Settles where the data directory is: the environment override is asked first, and the roaming
 * folder is looked up only when that yields no value.
 */
#include "config/data_dir.hpp"

#include "platform/env.hpp"
#include "platform/known_folders.hpp"

namespace vexo::config {

std::expected<std::filesystem::path, common::AppError> data_dir() {
  if (auto value = platform::env::var("VEXO_DATA_DIR")) return std::filesystem::path(*value);
  if (auto roaming = platform::known_folders::roaming_app_data()) return *roaming / "Vexo";
  return std::unexpected(common::AppError::data_dir("cannot determine config directory"));
}

}  // namespace vexo::config
