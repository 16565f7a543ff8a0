#pragma once
#include <span>

#include "common/embedded.hpp"

namespace vexo::config {
std::span<const common::embedded::File> embedded_files();
}
