#pragma once
// The data directory: where every file Vexo keeps lives.
#include <expected>
#include <filesystem>

#include "common/error.hpp"

namespace vexo::config {

// VEXO_DATA_DIR when set to valid UTF-8 (used unchanged, even empty or relative), else the roaming
// application-data folder joined with "Vexo". Creates nothing. Fails with the data-directory error
// "cannot determine config directory".
std::expected<std::filesystem::path, common::AppError> data_dir();

}  // namespace vexo::config
