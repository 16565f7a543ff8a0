#pragma once
// Opening what the guard judged: the folder that holds the judged place, walked without following any link
// (a link swapped in after the judgement fails the open with ELOOP), and the place's own name in it, which
// the actions open without following it either.
#include <expected>
#include <filesystem>
#include <string>
#include <system_error>

#include "platform/held_dir.hpp"

namespace vexo::tools::os::file_tool {

struct JudgedPlace {
  platform::HeldDir dir;  // the folder holding the place
  std::string name;       // the place's name in it; empty when the place is the root folder itself
};

// Opens the folder of a place judge_path answered; with create_missing, missing folders are made on the way.
std::expected<JudgedPlace, std::error_code> open_judged_place(const std::filesystem::path& judged,
                                                              bool create_missing = false);

}  // namespace vexo::tools::os::file_tool
