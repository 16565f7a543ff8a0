#pragma once
// How a skill script is started: the language its extension names and the local runtime found for it.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace vexo::tools::execute {

inline constexpr std::string_view kExecuteTarget = "vexo_tools::execute_tool";
inline constexpr std::string_view kDefaultRuntimesDir = "/tmp/vexo-runtimes";

// Python scripts through uv, TypeScript and JavaScript through bun, an interpreter on the PATH, or the
// script file itself as the program.
struct UvRuntime {
  std::filesystem::path program;
};
struct BunRuntime {
  std::filesystem::path program;
};
struct SystemRuntime {
  std::filesystem::path program;
};
struct BinaryRuntime {};
using ScriptRuntime = std::variant<UvRuntime, BunRuntime, SystemRuntime, BinaryRuntime>;

// "Uv(/path)", "Bun(/path)", "System(/path)", "Binary": the form written in log fields.
std::string runtime_debug(const ScriptRuntime& runtime);

// "python" (.py), "typescript" (.ts), "javascript" (.js), compared case-sensitively; nothing otherwise.
std::optional<std::string> language_name(std::string_view script);

// The runtime for a language: uv (python) or bun (typescript, javascript) in runtimes_dir, then python3,
// python or node on the PATH. A runtimes-directory file counts only when it is a regular file that it and
// its directory belong to this user or root and others cannot write.
std::optional<ScriptRuntime> find_runtime(std::string_view language, const std::filesystem::path& runtimes_dir);

}  // namespace vexo::tools::execute
