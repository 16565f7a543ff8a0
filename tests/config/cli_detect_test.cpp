/*
 * Checks how the agent programs are found and asked for their version, from joining folder names
 * up to a full detection. The first tests call form_search_dirs, extend_path and
 * platform_search_dirs with fixed input, while the later ones run real shell scripts from
 * temporary folders through find_cli and detect_clis. PATH and HOME are the shared state, set
 * through guards before each call that reads them. Because search_dirs changes PATH just once in a
 * process, tests that depend on that first call run in a fresh process.
 */
#include "config/cli_detect.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <thread>

#include "common/log.hpp"
#include "platform/env.hpp"
#include "support/fresh_process.hpp"
#include "support/temp_dir.hpp"

namespace vexo::config::cli_detect {
namespace {

using namespace std::chrono_literals;

// The separator goes in only once there is text before it, so an empty first part leaves no
// leading separator: {"", "a"} gives "a".
std::string cli_test_join(const std::vector<std::string>& parts, char separator) {
  std::string joined;
  for (const auto& part : parts) {
    if (!joined.empty()) joined += separator;
    joined += part;
  }
  return joined;
}

// An unset PATH comes back as a visible marker, so a failed comparison can tell it from an empty
// one.
std::string cli_test_path() { return platform::env::var("PATH").value_or("<unset>"); }

// Writes an executable shell script under the directory.
std::filesystem::path cli_test_program(const test::TempDir& dir, const std::string& name, const std::string& body) {
  // The shebang line lets the script be started directly, and the mode set afterwards makes it
  // executable. The name may contain a folder, as in "bin/claude".
  const auto file = dir.write(name, "#!/bin/sh\n" + body + "\n");
  ::chmod(file.c_str(), 0755);
  return file;
}

// The install folders of the agent programs on a Windows machine, with backslash suffixes and ';' lists.
const std::vector<SearchDirRule> kWindowsRules = {
    {{"APPDATA"}, "\\npm"},
    {{"HOME", "USERPROFILE"}, "\\.cargo\\bin"},
    {{"LOCALAPPDATA"}, "\\Programs\\claude-code\\bin"},
    {{"LOCALAPPDATA"}, "\\Programs\\codex\\bin"},
};

// Each rule yields at most one folder, in rule order: the first usable variable of the rule
// followed by its suffix. A rule whose variables are absent or empty yields nothing.
TEST(CliSearchDirs, FormsDirectoriesFromPresentBasesOnly) {
  using Env = std::map<std::string, std::string, std::less<>>;
  // HOME is left out on purpose, so the second rule has to fall through to USERPROFILE.
  const Env full = {{"APPDATA", R"(C:\Users\ann\AppData\Roaming)"},
                    {"USERPROFILE", R"(C:\Users\ann)"},
                    {"LOCALAPPDATA", R"(C:\Users\ann\AppData\Local)"}};
  struct Case {
    const char* what;
    Env env;
    std::vector<std::string> expected;
  };
  Env with_home = full;
  with_home["HOME"] = R"(D:\home\ann)";
  Env no_appdata = full;
  no_appdata.erase("APPDATA");
  Env empty_local = full;
  // Two rules share this variable, so emptying it drops two of the four folders.
  empty_local["LOCALAPPDATA"] = "";
  const Case cases[] = {
      {"home from USERPROFILE",
       full,
       {R"(C:\Users\ann\AppData\Roaming\npm)", R"(C:\Users\ann\.cargo\bin)",
        R"(C:\Users\ann\AppData\Local\Programs\claude-code\bin)", R"(C:\Users\ann\AppData\Local\Programs\codex\bin)"}},
      {"HOME before USERPROFILE",
       with_home,
       {R"(C:\Users\ann\AppData\Roaming\npm)", R"(D:\home\ann\.cargo\bin)",
        R"(C:\Users\ann\AppData\Local\Programs\claude-code\bin)", R"(C:\Users\ann\AppData\Local\Programs\codex\bin)"}},
      // Never the bare suffix ("\npm"), which would be a folder at the root of the current drive.
      {"absent base",
       no_appdata,
       {R"(C:\Users\ann\.cargo\bin)", R"(C:\Users\ann\AppData\Local\Programs\claude-code\bin)",
        R"(C:\Users\ann\AppData\Local\Programs\codex\bin)"}},
      {"empty base", empty_local, {R"(C:\Users\ann\AppData\Roaming\npm)", R"(C:\Users\ann\.cargo\bin)"}},
      {"nothing set", {}, {}},
  };
  for (const auto& c : cases) {
    // Absent and empty values stay distinct here: the first gives nullopt, the second an empty
    // string. The map's transparent comparator allows the search by string_view.
    const EnvLookup lookup = [&](std::string_view name) -> std::optional<std::string> {
      const auto it = c.env.find(name);
      if (it == c.env.end()) return std::nullopt;
      return it->second;
    };
    EXPECT_EQ(form_search_dirs(kWindowsRules, lookup), c.expected) << c.what;
  }
}

// Folders are looked for one by one in the given PATH text, and those not found are appended in
// their own order.
TEST(CliSearchDirs, AppendsOnlyDirectoriesNotAlreadyInPath) {
  const std::vector<std::string> dirs = {R"(C:\Users\ann\AppData\Roaming\npm)", R"(C:\Users\ann\.cargo\bin)",
                                         R"(C:\Users\ann\AppData\Local\Programs\claude-code\bin)",
                                         R"(C:\Users\ann\AppData\Local\Programs\codex\bin)"};
  const std::string all = cli_test_join(dirs, ';');
  struct Case {
    std::string path;
    std::string expected;
  };
  // In the third case dirs[0] is found inside the "npm\old" entry and dirs[1] as an entry of its
  // own, so just dirs[2] and dirs[3] are added. The last case shows that extending an already
  // extended PATH changes nothing.
  const Case cases[] = {
      {R"(C:\Windows)", R"(C:\Windows;)" + all},
      // An empty PATH gets no empty first entry.
      {"", all},
      // Any occurrence counts, also inside a longer entry.
      {R"(C:\Windows;C:\Users\ann\AppData\Roaming\npm\old;C:\Users\ann\.cargo\bin)",
       R"(C:\Windows;C:\Users\ann\AppData\Roaming\npm\old;C:\Users\ann\.cargo\bin;)" + dirs[2] + ";" + dirs[3]},
      // The test is case-sensitive.
      {R"(c:\users\ann\appdata\roaming\npm)", R"(c:\users\ann\appdata\roaming\npm;)" + all},
      {all, all},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(extend_path(c.path, ';', dirs), c.expected) << c.path;
  }
}

// The three folders below the home need a value starting with a slash; otherwise only the fixed
// /usr/local/bin remains. A trailing slash on the home must not produce a double slash.
TEST(CliSearchDirs, LinuxDirectoriesNeedAnAbsoluteHome) {
  struct Case {
    std::optional<std::string> home;
    std::vector<std::string> expected;
  };
  const std::vector<std::string> for_ann = {"/home/ann/.npm-global/bin", "/home/ann/.cargo/bin", "/home/ann/.local/bin",
                                            "/usr/local/bin"};
  const Case cases[] = {
      {"/home/ann", for_ann},
      {"/home/ann/", for_ann},
      {std::nullopt, {"/usr/local/bin"}},
      {"", {"/usr/local/bin"}},
      {"relative/home", {"/usr/local/bin"}},
  };
  for (const auto& c : cases) {
    const test::EnvGuard home("HOME", c.home);
    EXPECT_EQ(platform_search_dirs(), c.expected) << c.home.value_or("<unset>");
  }
}

// PATH is extended once per process: these tests run their first call in a process of their own.
TEST(CliSearchDirs, ExtendsPathOnceAndConcurrentFirstCallersWait) {
  const test::EnvGuard home("HOME", "/home/ann");
  // One of the search folders is already listed here, so the expected PATH gains three entries
  // rather than four.
  const test::EnvGuard path("PATH", "/usr/bin:/bin:/home/ann/.local/bin");
  test::expect_in_fresh_process([] {
    const std::string expected =
        "/usr/bin:/bin:/home/ann/.local/bin:/home/ann/.npm-global/bin:/home/ann/.cargo/bin:"
        "/usr/local/bin";
    // The vector has its final size before any thread starts, so the references to its slots stay
    // valid. Each thread writes its own slot, which needs no lock.
    std::vector<std::string> seen(8);
    {
      // Leaving this block joins the threads, so every slot is filled before the values are
      // compared.
      std::vector<std::jthread> callers;
      for (auto& slot : seen) {
        callers.emplace_back([&slot] {
          search_dirs();
          // PATH is read straight after the call returns. A caller let through before the first
          // one had finished would record the unextended value here.
          slot = cli_test_path();
        });
      }
    }
    for (const auto& value : seen) EXPECT_EQ(value, expected);

    // The extension belongs to the process and not to the value of PATH: a PATH replaced later is
    // left alone by further calls.
    platform::env::set("PATH", "/somewhere/else");
    search_dirs();
    EXPECT_EQ(cli_test_path(), "/somewhere/else");
  });
}

// An empty entry in PATH means the current directory, so a leading colon would make programs there
// runnable by name.
TEST(CliSearchDirs, EmptyPathGainsNoCurrentDirectoryEntry) {
  const test::EnvGuard home("HOME", "/home/ann");
  const test::EnvGuard path("PATH", std::nullopt);
  test::expect_in_fresh_process([] {
    search_dirs();
    EXPECT_EQ(cli_test_path(), "/home/ann/.npm-global/bin:/home/ann/.cargo/bin:/home/ann/.local/bin:/usr/local/bin");
  });
}

// The version is the trimmed standard output of a run that ends with status 0. Finding the program
// and getting its version are judged separately.
TEST(CliProbe, ReportsWhatTheProgramSays) {
  struct Case {
    const char* what;
    std::string body;
    std::string version;
    bool version_ok;
  };
  // The octal bytes in the second case are the blanks U+2003 and U+3000, which are trimmed like
  // ASCII ones. In the third, the invalid byte 0xFF turns into the replacement character U+FFFD.
  // The last two cases print a version, which is dropped because the run failed.
  const Case cases[] = {
      {"blanks and newline", R"(printf '  1.2.3 (build 7)\n')", "1.2.3 (build 7)", true},
      {"Unicode blanks", R"(printf '\342\200\203v2\343\200\200\n')", "v2", true},
      {"invalid UTF-8", R"(printf '\377v3\n')", "\xEF\xBF\xBDv3", true},
      {"only on stderr", "echo 9.9 >&2", "", true},
      {"exactly one argument", R"([ "$#" = 1 ] && [ "$1" = --version ] || exit 2; echo ok)", "ok", true},
      {"exit 1", "echo 1.0; exit 1", "", false},
      {"killed", "echo 1.0; kill -KILL $$", "", false},
  };
  for (const auto& c : cases) {
    const test::TempDir dir;
    const auto program = cli_test_program(dir, "claude", c.body);
    // The first entry does not exist, so the search has to pass over it and go on to the next.
    const test::EnvGuard path("PATH", "/nonexistent:" + dir.path().string());
    const auto status = find_cli("claude");
    EXPECT_TRUE(status.installed) << c.what;
    EXPECT_EQ(status.path, program) << c.what;
    EXPECT_EQ(status.version, c.version) << c.what;
    EXPECT_EQ(status.version_ok, c.version_ok) << c.what;
  }
}

TEST(CliProbe, MissingProgramIsNotInstalled) {
  const test::TempDir dir;
  const auto not_executable = dir.write("codex", "#!/bin/sh\necho 1\n");
  ::chmod(not_executable.c_str(), 0644);
  // The first PATH holds a file of the right name without execute permission; the other two, empty
  // and unset, offer nowhere to look.
  const std::optional<std::string> paths[] = {dir.path().string(), "", std::nullopt};
  for (const auto& value : paths) {
    const test::EnvGuard path("PATH", value);
    EXPECT_EQ(find_cli("codex"), CliStatus{}) << value.value_or("<unset>");
  }
}

TEST(CliProbe, HangingProgramIsKilledAtTheTimeout) {
  const test::TempDir dir;
  // The shell waits for a background child that inherits its output. Killing the shell alone would
  // leave that output open for 30 seconds, so a probe that reads to the end would still hang.
  cli_test_program(dir, "gemini", "echo starting; /bin/sleep 30 & wait");
  const test::EnvGuard path("PATH", dir.path().string());
  const auto started = std::chrono::steady_clock::now();
  const auto status = find_cli("gemini", 200ms);
  // The limit lies well above the 200 ms timeout, to allow for a slow machine, and well below the
  // 30 seconds of the sleep.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  EXPECT_TRUE(status.installed);
  EXPECT_FALSE(status.version_ok);
  // The script had time to print a word, but the output of a killed run does not count as a
  // version.
  EXPECT_EQ(status.version, "");
}

TEST(CliDetect, FindsAllThreeInOrderQuietlyAndExtendsPathOnce) {
  // The fresh process makes (and removes) the folder itself: nothing of this process is left behind there.
  test::expect_in_fresh_process([] {
    const test::TempDir dir;
    const auto claude = cli_test_program(dir, "bin/claude", "echo '2.0.1 (build 5)'");
    // One failing program in the middle must not disturb the results of its neighbours.
    const auto codex = cli_test_program(dir, "bin/codex", "exit 1");
    const auto gemini = cli_test_program(dir, "bin/gemini", "echo 0.9");
    // This folder is never created, yet its subfolders are expected in PATH below: they are added
    // without having to exist.
    const test::EnvGuard home("HOME", (dir.path() / "home").string());
    const test::EnvGuard path("PATH", (dir.path() / "bin").string());

    const common::log::Capture capture;
    const auto first = detect_clis();
    EXPECT_EQ(first.claude, (CliStatus{"2.0.1 (build 5)", true, true, claude}));
    EXPECT_EQ(first.codex, (CliStatus{"", true, false, codex}));
    EXPECT_EQ(first.gemini, (CliStatus{"0.9", true, true, gemini}));
    // The failed version query of codex shows in its status alone and leaves no log record.
    EXPECT_TRUE(capture.records().empty());

    // A second detection must give equal results and must not append the folders again.
    const std::string extended = cli_test_path();
    EXPECT_TRUE(extended.starts_with((dir.path() / "bin").string() + ":" + (dir.path() / "home").string() +
                                     "/.npm-global/bin:"))
        << extended;
    EXPECT_EQ(detect_clis(), first);
    EXPECT_EQ(cli_test_path(), extended);
  });
}

// A relative PATH entry must not leak into the path that providers start later from elsewhere.
TEST(CliFindCli, FoundPathIsAbsolute) {
  test::TempDir dir;
  cli_test_program(dir, "bin/claude", "echo 1.0");
  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  test::EnvGuard path("PATH", std::string("bin"));
  const auto status = find_cli("claude");
  // The working directory is put back before the assertion, because a failing ASSERT leaves the
  // test at once and later tests would then run in the temporary folder.
  std::filesystem::current_path(previous);
  ASSERT_TRUE(status.installed);
  EXPECT_EQ(status.path, dir.path() / "bin" / "claude");
}

}  // namespace
}  // namespace vexo::config::cli_detect
