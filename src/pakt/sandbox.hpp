#pragma once
// What an app's process is allowed to be and to see: the executable is found in the app directory and
// refused unless it is a plain native binary of acceptable size, and its environment holds only what
// describes the app plus a few of the server's own variables.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "pakt/error.hpp"

namespace vexo::pakt::sandbox {

// Largest executable accepted (500 MiB); a file of exactly this size passes.
inline constexpr std::uint64_t kMaxBinaryBytes = 524'288'000;

// The executable of an app directory: "binary", else "app" (each when its metadata can be read, links
// followed), else the first regular file listed in "tmp". NotFound "no binary found in app directory".
std::expected<std::filesystem::path, PaktError> find_binary(const std::filesystem::path& app_dir);

// Refuses a link, a non-regular file, an oversize file, a script ("#!") and anything without a native
// executable's magic (ELF, Mach-O, PE). Only the metadata and the first four bytes are read.
std::expected<void, PaktError> check_binary(const std::filesystem::path& binary);

// The app's whole environment, in order: VEXO_APP_ID, _NAME, _VERSION, _DIR, _SOCK, _DATA, then PATH, HOME,
// TMPDIR, LANG, LC_ALL and TZ where the server has them set to valid UTF-8.
std::vector<std::pair<std::string, std::string>> app_env(const std::string& id, const std::string& name,
                                                         const std::string& version,
                                                         const std::filesystem::path& app_dir,
                                                         const std::filesystem::path& socket,
                                                         const std::filesystem::path& data_dir);

}  // namespace vexo::pakt::sandbox
