#pragma once
// Reader of sealed .pakt packages (a single gzip stream holding a tar archive). Every operation opens the
// archive itself, reads it from the start and closes it before returning; nothing is kept between calls.
// Entry paths are compared after normalisation, byte for byte; when two entries share a path the first wins.
//
// Every operation that writes keeps inside its destination: absolute paths, paths beginning with a drive and
// paths with a ".." component are refused, link entries are never created as links (and refused when they
// point outside), device, fifo and socket entries are refused, and the limits below bound what one call reads.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "pakt/error.hpp"

namespace vexo::pakt::reader {

// Bounds against archives built to exhaust memory or disk (a gzip stream can expand a thousandfold).
struct Limits {
  // Content of one entry, held whole in memory: the largest executable an app may ship (500 MiB).
  std::uint64_t max_entry_bytes = 524'288'000;
  // Content written by one extracting call, all entries together (2 GiB).
  std::uint64_t max_total_bytes = 2'147'483'648;
  // Entry headers read by one call.
  std::uint64_t max_entries = 100'000;
};

// The entry path with every leading "./" removed, repeatedly; nothing else changes.
std::string normalize_entry_path(std::string_view path);

// The full content of the first entry whose normalised path equals the normalised name. NotFound ("<name> not
// found in <archive>") exactly when no entry matches; Io when the file cannot be opened; Extraction when the
// gzip or tar layer fails.
std::expected<std::string, PaktError> read_entry(const std::filesystem::path& archive, std::string_view name,
                                                 const Limits& limits = {});

// read_entry, then writes the bytes to the destination file (parents created, file truncated); Io on write.
std::expected<void, PaktError> extract_entry(const std::filesystem::path& archive, std::string_view name,
                                             const std::filesystem::path& destination, const Limits& limits = {});

// Writes every entry below "ui/" to the destination directory joined with its normalised path and returns
// those paths in archive order. Directory entries are created as directories and not listed. The first
// failure ends the call; files already written stay.
std::expected<std::vector<std::string>, PaktError> extract_ui(const std::filesystem::path& archive,
                                                              const std::filesystem::path& destination,
                                                              const Limits& limits = {});

// Unpacks the whole archive into the directory beside it named like the archive without its extension, and
// returns that directory. An existing directory is returned at once without opening the archive. The unpack
// goes to a hidden staging directory renamed into place only when every entry succeeded, so a failed call
// leaves no directory that a later call would take for a finished one.
std::expected<std::filesystem::path, PaktError> ensure_extracted(const std::filesystem::path& archive,
                                                                 const Limits& limits = {});

}  // namespace vexo::pakt::reader
