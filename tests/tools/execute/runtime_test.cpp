/*
 * Checks how a script's extension becomes a language, how a language becomes a runtime, and how
 * the resulting command is quoted for PowerShell and POSIX shells. The runtime tests build a
 * runtimes directory and a PATH of stub programs, then compare what find_runtime picks as the
 * directory changes step by step, so the order of those steps matters.
 */
#include "tools/execute/runtime.hpp"

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"
#include "tools/execute/quoting.hpp"

namespace vexo::tools::execute {
namespace {

namespace fs = std::filesystem;

// What counts is the ending with its dot: ".py" alone is enough, while "py", "a.PY" and "a.jsx"
// give no language.
TEST(LanguageName, MapsTheExtensionCaseSensitively) {
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"scripts/run.py", "python"}, {".py", "python"},         {"a.ts", "typescript"},
      {"a.js", "javascript"},       {"a.PY", std::nullopt},    {"py", std::nullopt},
      {"a.sh", std::nullopt},       {"binaryx", std::nullopt}, {"a.jsx", std::nullopt},
  };
  for (const auto& [script, want] : cases) EXPECT_EQ(language_name(script), want) << script;
}

// A directory on PATH holding only the named programs (small shell scripts).
struct FakePath {
  // Must be declared before path, whose initializer reads bin.path(). Destruction runs the other
  // way, so PATH is restored before the folder goes.
  test::TempDir bin;
  // The default here is never used, as the constructor initializes path itself.
  test::EnvGuard path{"PATH", std::nullopt};
  explicit FakePath(std::initializer_list<const char*> programs) : path("PATH", bin.path().string()) {
    for (const char* program : programs) {
      bin.write(program, "#!/bin/sh\n");
      fs::permissions(bin.path() / program, fs::perms::owner_all);
    }
  }
};

TEST(FindRuntime, PrefersTheRuntimesDirectoryThenThePath) {
  test::TempDir runtimes;
  FakePath path({"python3", "python", "node"});
  // Both python3 and python are on PATH, and python3 wins.
  EXPECT_EQ(runtime_debug(*find_runtime("python", runtimes.path())),
            "System(" + (path.bin.path() / "python3").string() + ")");
  EXPECT_EQ(runtime_debug(*find_runtime("typescript", runtimes.path())),
            "System(" + (path.bin.path() / "node").string() + ")");
  EXPECT_FALSE(find_runtime("binary", runtimes.path()).has_value());

  fs::create_directory(runtimes.path() / "uv");  // a directory is no program
  EXPECT_TRUE(std::holds_alternative<SystemRuntime>(*find_runtime("python", runtimes.path())));
  fs::remove(runtimes.path() / "uv");
  // From here the runtimes directory has its own uv and bun, which go before the python3 and node
  // still on PATH.
  runtimes.write("uv", "x");
  runtimes.write("bun", "x");
  EXPECT_EQ(runtime_debug(*find_runtime("python", runtimes.path())), "Uv(" + (runtimes.path() / "uv").string() + ")");
  EXPECT_EQ(runtime_debug(*find_runtime("javascript", runtimes.path())),
            "Bun(" + (runtimes.path() / "bun").string() + ")");

  // Anybody could replace a program that others may write, or one in a directory others may write.
  fs::permissions(runtimes.path() / "uv", fs::perms::others_write, fs::perm_options::add);
  // The writable uv is passed over without an error, and the search goes on to PATH.
  EXPECT_TRUE(std::holds_alternative<SystemRuntime>(*find_runtime("python", runtimes.path())));
  // Now bun is refused as well, although its own permissions did not change.
  fs::permissions(runtimes.path(), fs::perms::others_write, fs::perm_options::add);
  EXPECT_TRUE(std::holds_alternative<SystemRuntime>(*find_runtime("javascript", runtimes.path())));
}

TEST(FindRuntime, NothingWithoutARuntime) {
  test::TempDir runtimes;
  FakePath path({});
  EXPECT_FALSE(find_runtime("python", runtimes.path()).has_value());
  EXPECT_FALSE(find_runtime("javascript", runtimes.path()).has_value());
  // Its guard replaces the empty PATH set above; plain python is the fallback when there is no
  // python3.
  FakePath python_only({"python"});
  EXPECT_EQ(runtime_debug(*find_runtime("python", runtimes.path())),
            "System(" + (python_only.bin.path() / "python").string() + ")");
}

TEST(Quoting, PowerShellAndPosixTexts) {
  // A quoted first word would be a mere string to PowerShell, so the call operator & goes in
  // front. The false flag leaves "run" unquoted.
  EXPECT_EQ(powershell_command({{"C:\\Program Files\\uv.exe"}, {"run", false}, {"C:\\tmp\\it's.py"}}),
            "& 'C:\\Program Files\\uv.exe' run 'C:\\tmp\\it''s.py'");
  // PowerShell also accepts the curly quote U+2018 as a quote, so it is doubled like the plain
  // one. The literal is split because a following b would be read as part of the hex escape.
  EXPECT_EQ(powershell_quote("a\xE2\x80\x98"
                             "b$(x)"),
            "'a\xE2\x80\x98\xE2\x80\x98"
            "b$(x)'");
  // A bare first word needs no call operator.
  EXPECT_EQ(powershell_command({{"run", false}, {"x"}}), "run 'x'");
  EXPECT_EQ(posix_command({{"/opt/my uv"}, {"run", false}, {"/tmp/it's $(x) `y`.py"}}),
            "'/opt/my uv' run '/tmp/it'\\''s $(x) `y`.py'");
}

}  // namespace
}  // namespace vexo::tools::execute
