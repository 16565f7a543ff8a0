/*
 * Maps a script's extension to a language and the language to a program installed on this machine.
 * find_runtime prefers the runtimes directory, where ownership and mode are checked first, and
 * falls back to a lookup by name.
 */
#include "tools/execute/runtime.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include "platform/exe_lookup.hpp"

namespace vexo::tools::execute {

namespace {

// Owned by this user or root and not writable by others: nobody else can swap the program.
bool runtime_trusted(const struct stat& info) {
  return (info.st_uid == ::getuid() || info.st_uid == 0) && (info.st_mode & S_IWOTH) == 0;
}

// The directory is checked as well as the file, because whoever can write to a directory can
// replace the files in it.
std::optional<std::filesystem::path> runtime_in_dir(const std::filesystem::path& dir, const char* name) {
  struct stat dir_info {};
  struct stat file_info {};
  const auto file = dir / name;
  if (::stat(dir.c_str(), &dir_info) != 0 || !runtime_trusted(dir_info)) return std::nullopt;
  if (::stat(file.c_str(), &file_info) != 0 || !S_ISREG(file_info.st_mode) || !runtime_trusted(file_info)) {
    return std::nullopt;
  }
  return file;
}

}  // namespace

std::string runtime_debug(const ScriptRuntime& runtime) {
  if (const auto* uv = std::get_if<UvRuntime>(&runtime)) return "Uv(" + uv->program.string() + ")";
  if (const auto* bun = std::get_if<BunRuntime>(&runtime)) return "Bun(" + bun->program.string() + ")";
  if (const auto* system = std::get_if<SystemRuntime>(&runtime)) return "System(" + system->program.string() + ")";
  return "Binary";
}

std::optional<std::string> language_name(std::string_view script) {
  if (script.size() < 3) return std::nullopt;
  if (script.ends_with(".py")) return "python";
  if (script.ends_with(".ts")) return "typescript";
  if (script.ends_with(".js")) return "javascript";
  return std::nullopt;
}

// Returns the first match in order of preference. Python tries uv, python3, then python.
std::optional<ScriptRuntime> find_runtime(std::string_view language, const std::filesystem::path& runtimes_dir) {
  if (language == "python") {
    if (auto uv = runtime_in_dir(runtimes_dir, "uv")) return UvRuntime{*uv};
    for (const char* name : {"python3", "python"}) {
      if (auto found = platform::exe_lookup::find(name)) return SystemRuntime{*found};
    }
    return std::nullopt;
  }
  if (language == "typescript" || language == "javascript") {
    if (auto bun = runtime_in_dir(runtimes_dir, "bun")) return BunRuntime{*bun};
    // Node is returned for TypeScript too; script_command then prefers tsx if it is installed.
    if (auto node = platform::exe_lookup::find("node")) return SystemRuntime{*node};
  }
  // Reached for an unknown language as well as when neither bun nor node was found.
  return std::nullopt;
}

}  // namespace vexo::tools::execute
