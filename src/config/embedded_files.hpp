#pragma once
// The files that the configuration subsystem compiles into the program (the default configuration text and
// the default model catalogue). The build generates the table from src/config/embedded/.
#include <span>

#include "common/embedded.hpp"

namespace vexo::config {

// The table of embedded configuration files, read with common::embedded::read.
std::span<const common::embedded::File> embedded_files();

}  // namespace vexo::config
