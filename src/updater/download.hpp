#pragma once
// Fetching a release file: streamed to a new private file in the per-user temporary directory.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "updater/release_server.hpp"
#include "updater/update_error.hpp"

namespace vexo::updater {

// Called after every chunk written: bytes written so far and the announced total (0 when none was announced).
using DownloadProgress = std::function<void(std::uint64_t downloaded, std::uint64_t total)>;

// The release file this installation downloads: the executable's asset, or for an app bundle the installer
// package ("no app bundle available for this platform" when there is none).
std::expected<std::string, UpdateError> release_asset(std::string_view version);

// <system temporary directory>/vexo-<uid>, created with mode 0700. An existing one must be a real directory
// of this user that nobody else may enter.
std::expected<std::filesystem::path, UpdateError> private_temp_dir();

// Downloads <base>/<version>/<asset> (User-Agent "vexo-updater", 600 s) into a new file
// "vexo-update-<uuid>" of the private temporary directory, created exclusively with mode 0700. A status
// outside 200-299 fails with "download returned <status text>" before any file is created.
std::expected<std::filesystem::path, UpdateError> download_update(std::string_view version,
                                                                  const DownloadProgress& progress = {},
                                                                  const ReleaseServer& server = release_server());

}  // namespace vexo::updater
