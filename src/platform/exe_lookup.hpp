#pragma once
// Finding a program on the search path, the way a shell would, without starting anything.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vexo::platform::exe_lookup {

// Asks a Windows-style file system about one candidate path ("C:\tools\foo.cmd"): the file name as it is
// stored on disk (its own letter case) when the candidate exists and is not a directory, else nothing.
using WindowsProbe = std::function<std::optional<std::string>(const std::string& candidate)>;

// The Windows search rule, for callers and checks that deal in Windows-style inputs: the entries of
// `path` in order (split at ';', empty entries skipped), and in each the name with every extension of
// `pathext` appended in order (split at ';', only entries beginning with '.'). The first candidate the probe
// accepts wins and is returned as its entry, a '\' and the on-disk file name. Without `path` or without
// `pathext` nothing is found.
std::optional<std::string> find_windows_style(std::string_view name, std::optional<std::string_view> path,
                                              std::optional<std::string_view> pathext, const WindowsProbe& probe);

// The rule of this platform: the entries of `path` in order (split at ':'), the bare name in each; the first
// regular file that the user may execute wins. Empty entries are skipped rather than read as the current
// directory, so a program is never picked up from wherever the server happens to run. A name containing
// '/' is not searched for: it is returned when it names an executable regular file itself.
std::optional<std::filesystem::path> find_on_path(std::string_view name, std::string_view path);

// find_on_path with the process's PATH as it is at this moment (its bytes, UTF-8 or not); nothing when
// PATH is unset.
std::optional<std::filesystem::path> find(std::string_view name);

// True when the path names a regular file (after following links) that the user may execute.
bool is_executable_file(const std::filesystem::path& path);

}  // namespace vexo::platform::exe_lookup
