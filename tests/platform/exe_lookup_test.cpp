/*
 * Exercises two ways of finding a program. The Windows-style lookup takes PATH, PATHEXT and a
 * probe function as arguments, so its rules can be tested on any system against the map in
 * FakeWindowsDisk. The POSIX lookup is run against real files with real permission bits, first
 * with an explicit search path and then through find(), which reads the PATH of the process. The
 * Windows cases compare the exact spelling of the result, since letter case is part of what is
 * checked.
 */
#include "platform/exe_lookup.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <map>

#include "support/temp_dir.hpp"

namespace vexo::platform::exe_lookup {
namespace {

// A case-insensitive Windows-style file system: full paths (any case) to entries stored with their own case.
class FakeWindowsDisk {
 public:
  // The key is lowered so that any spelling finds the entry, while the value keeps the name as it
  // was given. "C:\Tools\Codex.EXE" is stored under "c:\tools\codex.exe" with the name
  // "Codex.EXE".
  void file(const std::string& full_path) { entries_[lower(full_path)] = {name_of(full_path), false}; }
  void directory(const std::string& full_path) { entries_[lower(full_path)] = {name_of(full_path), true}; }

  // The returned function refers to this object, so the disk must outlive every use of the probe.
  WindowsProbe probe() const {
    return [this](const std::string& candidate) -> std::optional<std::string> {
      const auto it = entries_.find(lower(candidate));
      // A directory answers just like a missing path, so the lookup goes on to its next candidate.
      if (it == entries_.end() || it->second.is_dir) return std::nullopt;
      return it->second.name;
    };
  }

 private:
  struct Entry {
    std::string name;
    bool is_dir;
  };
  static std::string lower(std::string text) {
    // The parameter is unsigned char because std::tolower is undefined for negative values, which
    // a plain char can hold.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
  }
  // Without a backslash rfind gives npos, and npos + 1 wraps to 0, so the whole text is the name.
  static std::string name_of(const std::string& full_path) { return full_path.substr(full_path.rfind('\\') + 1); }
  std::map<std::string, Entry> entries_;
};

TEST(ExeLookupWindows, FollowsPathThenPathextOrder) {
  FakeWindowsDisk disk;
  disk.file(R"(C:\Users\ann\AppData\Roaming\npm\claude)");
  disk.file(R"(C:\Users\ann\AppData\Roaming\npm\claude.cmd)");
  disk.file(R"(C:\Tools\Codex.EXE)");
  disk.file(R"(C:\Later\codex.cmd)");
  disk.directory(R"(C:\Dirs\gemini.exe)");
  disk.file(R"(C:\Files\gemini.bat)");
  disk.file(R"(C:\Odd\tool.exe)");
  disk.file(R"(C:\Odd\tool.cmd)");

  // The position in this list decides only within one directory. With C:\Later before C:\Tools,
  // codex resolves to C:\Later\codex.cmd although .EXE stands before .CMD here, because the first
  // directory is tried with each extension before the second is looked at.
  const std::string pathext = ".COM;.EXE;.BAT;.CMD";
  struct Case {
    const char* name;
    std::optional<std::string> path;
    std::optional<std::string> pathext;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      // The bare file npm writes beside its wrapper never counts; the wrapper does.
      {"claude", R"(C:\Windows;C:\Users\ann\AppData\Roaming\npm)", pathext,
       R"(C:\Users\ann\AppData\Roaming\npm\claude.cmd)"},
      // The letter case stored on disk is kept; an earlier PATH entry beats an earlier extension.
      {"codex", R"(C:\Tools;C:\Later)", pathext, R"(C:\Tools\Codex.EXE)"},
      {"codex", R"(C:\Later;C:\Tools)", pathext, R"(C:\Later\codex.cmd)"},
      // A trailing backslash on the entry is not doubled.
      {"codex", R"(C:\Tools\)", pathext, R"(C:\Tools\Codex.EXE)"},
      // A directory with a matching name is skipped.
      {"gemini", R"(C:\Dirs;C:\Files)", pathext, R"(C:\Files\gemini.bat)"},
      // Extensions without a leading dot are ignored; empty PATH entries are skipped.
      {"tool", R"(;C:\Odd)", "EXE;.CMD", R"(C:\Odd\tool.cmd)"},
      {"claude", R"(C:\Users\ann\AppData\Roaming\npm)", std::nullopt, std::nullopt},
      {"claude", std::nullopt, pathext, std::nullopt},
      {"claude", R"(C:\Windows)", pathext, std::nullopt},
  };
  for (const auto& c : cases) {
    // The views point into the strings of the case, which live in the array until the loop is
    // over.
    const auto path = c.path ? std::optional<std::string_view>(*c.path) : std::nullopt;
    const auto ext = c.pathext ? std::optional<std::string_view>(*c.pathext) : std::nullopt;
    EXPECT_EQ(find_windows_style(c.name, path, ext, disk.probe()), c.expected)
        << c.name << " on " << c.path.value_or("<no PATH>") << " with " << c.pathext.value_or("<no PATHEXT>");
  }
}

TEST(ExeLookupPosix, FindsFirstExecutableRegularFile) {
  const test::TempDir dir;
  // The mode is set with chmod after the file exists, so it is exact; a mode given at creation
  // would be cut down by the umask.
  const auto write = [&](const std::string& relative, mode_t mode) {
    const auto full = dir.write(relative, "#!/bin/sh\n");
    ::chmod(full.c_str(), mode);
    return full;
  };
  write("plain/tool", 0644);
  const auto exec_tool = write("exec/tool", 0755);
  std::filesystem::create_directories(dir.path() / "dir/tool");
  std::filesystem::create_directories(dir.path() / "link");
  // The expected result for this entry is link/tool, not exec/tool: the link's target must be an
  // executable file, but the path is returned as it was found.
  std::filesystem::create_symlink(exec_tool, dir.path() / "link/tool");
  write("cwd/tool", 0755);

  const auto p = [&](const std::string& relative) { return (dir.path() / relative).string(); };
  struct Case {
    std::string name;
    std::string path;
    std::optional<std::filesystem::path> expected;
  };
  const Case cases[] = {
      {"tool", p("plain") + ":" + p("exec"), dir.path() / "exec/tool"},
      {"tool", p("dir") + ":" + p("link") + ":" + p("exec"), dir.path() / "link/tool"},
      {"tool", p("plain") + ":" + p("dir"), std::nullopt},
      {"tool", "", std::nullopt},
      // A name with a slash is taken as it stands, executable or not.
      {p("exec/tool"), p("plain"), dir.path() / "exec/tool"},
      {p("plain/tool"), p("exec"), std::nullopt},
      {"", p("exec"), std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(find_on_path(c.name, c.path), c.expected) << c.name << " on " << c.path;
  }
}

TEST(ExeLookupPosix, EmptyEntryIsNotTheCurrentDirectory) {
  const test::TempDir dir;
  const auto tool = dir.write("tool", "#!/bin/sh\n");
  ::chmod(tool.c_str(), 0755);
  // The working directory belongs to the whole process. It is put back before the expectations run
  // and before the temporary folder goes away.
  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  // Shells traditionally read an empty PATH entry as the current directory. An executable tool
  // lies right there, so a lookup that kept this habit would find it, from the leading colon here
  // or from the trailing one below.
  const auto leading = find_on_path("tool", ":/nonexistent");
  const auto trailing = find_on_path("tool", "/nonexistent:");
  std::filesystem::current_path(previous);
  EXPECT_EQ(leading, std::nullopt);
  EXPECT_EQ(trailing, std::nullopt);
}

TEST(ExeLookupPosix, ReadsTheProcessPath) {
  const test::TempDir dir;
  const auto tool = dir.write("bin/tool", "#!/bin/sh\n");
  ::chmod(tool.c_str(), 0755);
  {
    // The inner block ends this guard before the next one takes over the same variable.
    const test::EnvGuard path("PATH", (dir.path() / "bin").string());
    EXPECT_EQ(find("tool"), tool);
  }
  const test::EnvGuard no_path("PATH", std::nullopt);
  EXPECT_EQ(find("tool"), std::nullopt);
}

}  // namespace
}  // namespace vexo::platform::exe_lookup
