/*
 * Drives the file tool on real files in temporary folders and compares its answers word for word,
 * then looks at the disk to see what really changed. Most calls go through file_run into handle,
 * the tool's entry point; the guard tests also ask resolve_path directly, which gives a refusal or
 * nothing. A FileContext carries the data directory and the origin of the call, and both can
 * change the verdict. Tests that use "~" first point HOME at a temporary folder, so the guard
 * judges that folder and not the user's own.
 */
#include "tools/os/file_tool.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "support/temp_dir.hpp"
#include "tools/os/tool_result_print.hpp"

namespace vexo::tools::os::file_tool {
namespace {

using Json = nlohmann::json;
namespace fs = std::filesystem;

// Takes its input by value, so adding "resource" leaves the caller's table entry unchanged for the
// failure message. The default context names no data directory.
ToolResult file_run(Json input, const FileContext& context = {}) {
  input["resource"] = "file";
  return handle(input, context, {});
}

std::string file_numbered(int from, int to) {
  std::string out;
  for (int n = from; n <= to; ++n) {
    // Even the longest int, 11 characters, fits with the tab and the closing NUL.
    char prefix[16];
    std::snprintf(prefix, sizeof prefix, "%6d\t", n);
    out += prefix + std::string("line ") + std::to_string(n) + "\n";
  }
  return out;
}

std::string file_lines(int count) {
  std::string text;
  for (int n = 1; n <= count; ++n) text += "line " + std::to_string(n) + "\n";
  return text;
}

TEST(FileToolTest, ReadShowsANumberedWindow) {
  test::TempDir dir;
  const std::string ten = dir.write("ten.txt", file_lines(10)).string();
  // Longer than the 2000 lines a read shows when no limit is given.
  const std::string big = dir.write("big.txt", file_lines(2500)).string();
  // Exactly one full window: the answer must not claim that more lines follow.
  const std::string exact = dir.write("exact.txt", file_lines(2000)).string();
  const std::string crlf = dir.write("crlf.txt", "a\r\nb\r\n").string();
  const std::string empty = dir.write("empty.txt", "").string();
  // The explicit length keeps all ten bytes. The first, 0x89, cannot begin a UTF-8 character, so
  // the file is not valid text.
  const std::string binary = dir.write("logo.bin", std::string("\x89PNG\r\n\x1a\n\xff\xfe", 10)).string();
  // One line of 3000 characters, to be cut to 2000 with "..." behind it.
  const std::string wide = dir.write("wide.txt", std::string(3000, 'w') + "\n").string();
  const std::string missing = (dir.path() / "nope.txt").string();
  struct Case {
    Json input;
    ToolResult expected;
  };
  const std::vector<Case> cases = {
      {{{"action", "read"}, {"path", ten}}, ToolResult::ok(file_numbered(1, 10))},
      {{{"action", "read"}, {"path", ten}, {"offset", -5}}, ToolResult::ok(file_numbered(1, 10))},
      {{{"action", "read"}, {"path", ten}, {"offset", 5}, {"limit", 1}},
       ToolResult::ok(file_numbered(5, 5) + "\n... (showing lines 5-5 of 6+)")},
      {{{"action", "read"}, {"path", ten}, {"offset", 11}}, ToolResult::ok("(file has fewer than 11 lines)")},
      {{{"action", "read"}, {"path", big}},
       ToolResult::ok(file_numbered(1, 2000) + "\n... (showing lines 1-2000 of 2001+)")},
      {{{"action", "read"}, {"path", big}, {"offset", 2001}}, ToolResult::ok(file_numbered(2001, 2500))},
      {{{"action", "read"}, {"path", exact}}, ToolResult::ok(file_numbered(1, 2000))},
      {{{"action", "read"}, {"path", crlf}}, ToolResult::ok("     1\ta\n     2\tb\n")},
      {{{"action", "read"}, {"path", empty}}, ToolResult::ok("(file is empty)")},
      {{{"action", "read"}, {"path", wide}}, ToolResult::ok("     1\t" + std::string(2000, 'w') + "...\n")},
      {{{"action", "read"}, {"path", binary}},
       ToolResult::error("Error reading file: stream did not contain valid UTF-8")},
      {{{"action", "read"}, {"path", missing}}, ToolResult::error("File not found: " + missing)},
      {{{"action", "read"}, {"path", dir.path().string()}},
       ToolResult::error("Path is a directory: " + dir.path().string() +
                         "\nUse glob action to list directory contents")},
      {{{"action", "read"}}, ToolResult::error("Error: path is required")},
      {{{"action", "remove"}}, ToolResult::error("Unknown action: remove (valid: read, write, edit, glob, grep)")},
  };
  for (const auto& c : cases) EXPECT_EQ(file_run(c.input), c.expected) << c.input.dump();

  // Wrong types and a missing action are refused as invalid input. Three of these inputs also lack
  // a path, yet the answer is not "path is required", so the form of the input is judged first.
  for (const Json& bad : {Json{{"action", "read"}, {"offset", nullptr}}, Json{{"action", "read"}, {"offset", 1.5}},
                          Json{{"action", "write"}, {"append", "yes"}}, Json{{"path", "x"}}}) {
    const auto result = file_run(bad);
    EXPECT_TRUE(result.is_error);
    EXPECT_TRUE(result.content.starts_with("invalid input: ")) << result.content;
  }
  // A key the tool does not know, here "encoding", is ignored and not refused.
  EXPECT_EQ(file_run({{"action", "read"}, {"path", ten}, {"limit", 1}, {"encoding", "latin1"}}),
            ToolResult::ok(file_numbered(1, 1) + "\n... (showing lines 1-1 of 2+)"));
}

TEST(FileToolTest, WriteCreatesParentsAppendsAndReplacesWithoutLosingTheMode) {
  test::TempDir dir;
  // Neither "a" nor "b" exists yet, so the write has to create both folders.
  const std::string nested = (dir.path() / "a" / "b" / "c.txt").string();
  // The count is in bytes: the accented letter takes two in UTF-8, so five characters make 6.
  EXPECT_EQ(file_run({{"action", "write"}, {"path", nested}, {"content", "h\u00e9llo"}}),
            ToolResult::ok("Wrote 6 bytes to " + nested));
  EXPECT_EQ(dir.read("a/b/c.txt"), "h\u00e9llo");

  const std::string log = (dir.path() / "log.txt").string();
  // The first round creates the file, the second adds to it. Each answer counts only its own byte,
  // not the file's size.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(file_run({{"action", "write"}, {"path", log}, {"content", "x"}, {"append", true}}),
              ToolResult::ok("Appended 1 bytes to " + log));
  }
  EXPECT_EQ(dir.read("log.txt"), "xx");

  // Replacing goes through the link to its target and keeps the target's mode.
  const auto script = dir.write("run.sh", "old");
  // Owner-only rights with the execute bit differ from what a newly created file normally gets, so
  // a replacement that dropped the old mode would show below.
  fs::permissions(script, fs::perms::owner_all);
  fs::create_symlink(script, dir.path() / "link.sh");
  const std::string link = (dir.path() / "link.sh").string();
  // Empty content is a valid write that empties the file, not a missing argument.
  EXPECT_EQ(file_run({{"action", "write"}, {"path", link}, {"content", ""}}),
            ToolResult::ok("Wrote 0 bytes to " + link));
  // A write that renamed a new file over the given path would have replaced the link itself.
  EXPECT_TRUE(fs::is_symlink(dir.path() / "link.sh"));
  EXPECT_EQ(dir.read("run.sh"), "");
  EXPECT_EQ(fs::status(script).permissions() & fs::perms::all, fs::perms::owner_all);
}

TEST(FileToolTest, OnlyRegularFilesAreReadWrittenOrEdited) {
  test::TempDir dir;
  const std::string fifo = (dir.path() / "pipe").string();
  // A plain open of a pipe for reading waits until a writer comes, and none does here. The refusal
  // therefore has to come without such a wait, or the test would hang.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(file_run({{"action", "read"}, {"path", fifo}}),
            ToolResult::error("Error opening file: not a regular file"));
  EXPECT_EQ(file_run({{"action", "write"}, {"path", fifo}, {"content", "x"}, {"append", true}}),
            ToolResult::error("Error writing file: not a regular file"));
  EXPECT_EQ(file_run({{"action", "edit"}, {"path", fifo}, {"old_string", "a"}, {"new_string", "b"}}),
            ToolResult::error("Error opening file: not a regular file"));
  // A character device is refused like the pipe, although reading it would simply give nothing.
  EXPECT_EQ(file_run({{"action", "read"}, {"path", "/dev/null"}}),
            ToolResult::error("Error opening file: not a regular file"));
}

TEST(FileToolTest, EditReplacesExactOccurrences) {
  test::TempDir dir;
  const std::string two = dir.write("two.txt", "foo bar foo").string();
  const std::string one = dir.write("one.txt", "foo bar").string();
  const std::string as = dir.write("as.txt", "aaaa").string();
  const std::string missing = (dir.path() / "missing.txt").string();
  struct Case {
    Json input;
    ToolResult expected;
    std::string file;
    std::string after;
  };
  // The cases run in order on the same files: the third turns one.txt into "x bar", which the
  // fifth then expects. In "aaaa" the search for "aa" goes on behind each match, at 0 and 2,
  // giving two replacements and not three. Identical or empty strings are reported even for a
  // missing file, so the arguments are checked before the file is looked up.
  const std::vector<Case> cases = {
      {{{"path", two}, {"old_string", "foo"}, {"new_string", "baz"}},
       ToolResult::error("Error: old_string appears 2 times in file. Use replace_all=true to replace all, or make the "
                         "search string more specific."),
       "two.txt",
       "foo bar foo"},
      {{{"path", two}, {"old_string", "foo"}, {"new_string", "baz"}, {"replace_all", true}},
       ToolResult::ok("Replaced 2 occurrences in " + two),
       "two.txt",
       "baz bar baz"},
      {{{"path", one}, {"old_string", "foo"}, {"new_string", "x"}, {"replace_all", true}},
       ToolResult::ok("Edited " + one),
       "one.txt",
       "x bar"},
      {{{"path", as}, {"old_string", "aa"}, {"new_string", "b"}, {"replace_all", true}},
       ToolResult::ok("Replaced 2 occurrences in " + as),
       "as.txt",
       "bb"},
      {{{"path", one}, {"old_string", "BAR"}, {"new_string", "x"}},
       ToolResult::error("Error: old_string not found in file.\n\nSearched for:\n```\nBAR\n```\n\nMake sure the string "
                         "matches exactly, including whitespace and indentation."),
       "one.txt",
       "x bar"},
      {{{"path", missing}, {"old_string", "a"}, {"new_string", "a"}},
       ToolResult::error("Error: old_string and new_string are identical"),
       "",
       ""},
      {{{"path", missing}, {"old_string", ""}, {"new_string", "a"}},
       ToolResult::error("Error: old_string is required"),
       "",
       ""},
      {{{"path", missing}, {"old_string", "a"}, {"new_string", "b"}},
       ToolResult::error("File not found: " + missing),
       "",
       ""},
  };
  for (const auto& c : cases) {
    Json input = c.input;
    input["action"] = "edit";
    EXPECT_EQ(file_run(input), c.expected) << c.input.dump();
    // An empty name marks a case that has no file to compare afterwards.
    if (!c.file.empty()) {
      EXPECT_EQ(dir.read(c.file), c.after) << c.input.dump();
    }
  }
}

TEST(FileToolTest, ConcurrentEditsOfOneFileLoseNothing) {
  test::TempDir dir;
  std::string text;
  // The brackets keep the marks apart: "1" would also be found inside "11", but "<1>" occurs once,
  // as an edit without replace_all requires.
  for (int i = 0; i < 16; ++i) text += "<" + std::to_string(i) + ">";
  const std::string path = dir.write("shared.txt", text).string();
  std::vector<std::jthread> editors;
  for (int i = 0; i < 16; ++i) {
    // The number is captured by value because the loop variable changes while the threads run. The
    // path is shared by reference and outlives them.
    editors.emplace_back([&, i] {
      const auto result = file_run({{"action", "edit"},
                                    {"path", path},
                                    {"old_string", "<" + std::to_string(i) + ">"},
                                    {"new_string", "[" + std::to_string(i) + "]"}});
      EXPECT_FALSE(result.is_error) << result.content;
    });
  }
  // Destroying a jthread joins it, so all edits have ended before the file is read.
  editors.clear();
  const std::string after = dir.read("shared.txt");
  // Two edits that read the same text and wrote in turn would undo one another: the later write
  // would bring back the other's "<".
  EXPECT_EQ(after.find('<'), std::string::npos) << after;
}

// Sets a file's modification time a whole number of seconds before a fixed moment.
void file_touch(const fs::path& path, int seconds_ago) {
  // Static, so the moment is set by the first call and shared by the later ones. Ages of 300 and
  // 10 then lie exactly 290 seconds apart, however long the files take to write.
  static const auto moment = std::chrono::floor<std::chrono::seconds>(fs::file_time_type::clock::now());
  fs::last_write_time(path, moment - std::chrono::seconds(seconds_ago));
}

TEST(FileToolTest, GlobListsRegularFilesNewestFirst) {
  test::TempDir dir;
  const auto base = dir.path();
  file_touch(dir.write("old.md", "o"), 300);
  file_touch(dir.write("new.md", "n"), 10);
  dir.write("notes.txt", "t");
  // The name matches "*.md", but a folder must not be listed.
  fs::create_directory(base / "folder.md");
  file_touch(dir.write("src/a.rs", "a"), 50);
  file_touch(dir.write("src/deep/b.rs", "b"), 20);
  // This file and the next two are the newest, so they would head the list if the "**" walk
  // entered node_modules, vendor or hidden folders.
  file_touch(dir.write("node_modules/c.rs", "c"), 5);
  file_touch(dir.write("src/vendor/d.rs", "d"), 5);
  file_touch(dir.write(".hidden/e.rs", "e"), 5);
  const std::string b = base.string();
  struct Case {
    Json input;
    ToolResult expected;
  };
  const std::vector<Case> cases = {
      {{{"pattern", "*.md"}, {"path", b}}, ToolResult::ok(b + "/new.md\n" + b + "/old.md")},
      {{{"pattern", "**/*.rs"}, {"path", b}}, ToolResult::ok(b + "/src/deep/b.rs\n" + b + "/src/a.rs")},
      {{{"pattern", "src/**"}, {"path", b}}, ToolResult::ok(b + "/src/deep/b.rs\n" + b + "/src/a.rs")},
      // Expansion prunes nothing: a wildcard also matches hidden names.
      {{{"pattern", "*/*.rs"}, {"path", b}},
       ToolResult::ok(b + "/.hidden/e.rs\n" + b + "/node_modules/c.rs\n" + b + "/src/a.rs")},
      {{{"pattern", "*.md"}, {"path", b}, {"limit", 1}}, ToolResult::ok(b + "/new.md")},
      {{{"pattern", "["}, {"path", b}}, ToolResult::ok("No files found matching pattern: [")},
      {{{"pattern", "**/*.rs"}, {"path", b + "/absent"}}, ToolResult::ok("No files found matching pattern: **/*.rs")},
      {{{"pattern", "*.rs"}, {"path", b + "/absent"}}, ToolResult::ok("No files found matching pattern: *.rs")},
      {{{"path", b}}, ToolResult::error("Error: pattern is required")},
  };
  for (const auto& c : cases) {
    Json input = c.input;
    input["action"] = "glob";
    EXPECT_EQ(file_run(input), c.expected) << c.input.dump();
  }
}

// The guard: credentials, keys, shell start-up files and the server's own secrets, also through links.
TEST(FileToolTest, TheGuardRefusesSensitivePathsThroughLinksAndNewNames) {
  test::TempDir home;
  test::TempDir data;
  // This folder is not guarded itself; only the links placed in it lead to guarded files.
  test::TempDir elsewhere;
  const test::EnvGuard home_guard("HOME", home.path().string());
  home.write(".ssh/id_rsa", "KEY");
  home.write(".bashrc", "export A=1");
  data.write("settings.json", "{}");
  // Without the data directory in the context, the guard could not know that settings.json in this
  // temporary folder is a secret.
  const FileContext context{data.path()};
  fs::create_symlink(home.path() / ".ssh", elsewhere.path() / "keys");
  fs::create_symlink(home.path() / ".ssh" / "id_rsa", elsewhere.path() / "innocent.txt");
  const std::string e = elsewhere.path().string();
  struct Case {
    std::string action;
    std::string path;
    bool blocked;
  };
  // Several paths, such as new_key and .mcp-key, name files that do not exist, so the verdict
  // cannot depend on finding them. ".bashrc.bak" and ".sshkeys" only begin like guarded names and
  // stay open, which shows that whole names are compared. The vexo.db directly in the data
  // directory is open as well.
  const std::vector<Case> cases = {
      {"read", "~/.ssh/id_rsa", true},
      {"read", home.path().string() + "/./docs/../.ssh/id_rsa", true},
      {"read", e + "/innocent.txt", true},
      {"write", e + "/keys/authorized_keys", true},  // a new file behind a linked parent
      {"write", "~/.ssh/new_key", true},
      {"edit", "~/.bashrc", true},
      {"read", "~/.bashrc.bak", false},
      {"read", "~/.sshkeys", false},
      {"read", "/etc/shadow", true},
      {"read", (data.path() / "settings.json").string(), true},
      {"write", (data.path() / ".mcp-key").string(), true},
      {"read", (data.path() / "bot_id").string(), true},
      {"read", (data.path() / "vexo.db").string(), false},
  };
  for (const auto& c : cases) {
    // A value is the reason for a refusal; an empty optional lets the action go on.
    const auto refusal = resolve_path(c.path, c.action, context);
    EXPECT_EQ(refusal.has_value(), c.blocked) << c.action << " " << c.path;
    // A failed EXPECT does not stop the loop, so the optional is tested again before it is read.
    if (c.blocked && refusal) {
      // The message repeats the path as the caller wrote it, with "~" and links unresolved.
      EXPECT_EQ(*refusal, "blocked: " + c.action + " access to " + c.path + " is restricted (sensitive path)");
    }
  }
  // The same refusal through the whole tool, which puts "Error: " in front; the check after it
  // shows that nothing was created.
  EXPECT_EQ(
      file_run({{"action", "write"}, {"path", e + "/keys/authorized_keys"}, {"content", "ssh-rsa evil"}}, context),
      ToolResult::error("Error: blocked: write access to " + e +
                        "/keys/authorized_keys is restricted (sensitive path)"));
  EXPECT_FALSE(fs::exists(home.path() / ".ssh" / "authorized_keys"));
  // Only "~/" at the start stands for the home folder; a lone "~" and a name that merely begins
  // with "~" stay as they are.
  EXPECT_EQ(expand_path("~/notes.txt"), home.path().string() + "/notes.txt");
  EXPECT_EQ(expand_path("~notes.txt"), "~notes.txt");
  EXPECT_EQ(expand_path("~"), "~");
}

// A link whose target does not exist yet leads where a write creates the file: into a guarded folder it is
// refused for every writing action, and no file appears there.
TEST(FileToolTest, ADanglingLinkIntoAGuardedFolderIsJudgedByItsTarget) {
  test::TempDir home;
  test::TempDir work;
  const test::EnvGuard home_guard("HOME", home.path().string());
  // The folder exists but authorized_keys does not, so a write that followed the link would
  // succeed in creating it.
  fs::create_directories(home.path() / ".ssh");
  fs::create_directories(work.path() / "dangle");
  fs::create_symlink(home.path() / ".ssh" / "authorized_keys", work.path() / "dangle" / "notes.txt");
  // A relative link through a second one, so both kinds of target are followed.
  fs::create_symlink("../dangle/notes.txt", work.path() / "dangle" / "again.txt");
  // This target is missing too, but lies in an ordinary folder, so a dangling link alone is no
  // reason to refuse.
  fs::create_symlink(work.path() / "later.txt", work.path() / "harmless");
  const std::string d = (work.path() / "dangle").string();
  struct Case {
    Json input;
    std::string action;
  };
  const std::vector<Case> cases = {
      {{{"action", "write"}, {"path", d + "/notes.txt"}, {"content", "ssh-ed25519 evil"}, {"append", true}}, "write"},
      {{{"action", "write"}, {"path", d + "/notes.txt"}, {"content", "ssh-ed25519 evil"}}, "write"},
      {{{"action", "write"}, {"path", d + "/again.txt"}, {"content", "ssh-ed25519 evil"}, {"append", true}}, "write"},
      {{{"action", "edit"}, {"path", d + "/notes.txt"}, {"old_string", "a"}, {"new_string", "b"}}, "edit"},
  };
  for (const auto& c : cases) {
    const std::string path = c.input["path"];
    EXPECT_EQ(file_run(c.input), ToolResult::error("Error: blocked: " + c.action + " access to " + path +
                                                   " is restricted (sensitive path)"))
        << c.input.dump();
    // Checked after every case, so a file that slips through is reported with the input that made
    // it.
    EXPECT_FALSE(fs::exists(home.path() / ".ssh" / "authorized_keys")) << c.input.dump();
  }
  // A dangling link elsewhere still works, and the write lands at its target with the link kept.
  const std::string harmless = (work.path() / "harmless").string();
  EXPECT_EQ(file_run({{"action", "write"}, {"path", harmless}, {"content", "x"}, {"append", true}}),
            ToolResult::ok("Appended 1 bytes to " + harmless));
  EXPECT_TRUE(fs::is_symlink(work.path() / "harmless"));
  EXPECT_TRUE(fs::is_regular_file(work.path() / "later.txt"));
  // A relative target counts from the folder of its link: again.txt leads to dangle/notes.txt, and
  // that to authorized_keys, although the last file does not exist.
  EXPECT_EQ(follow_links(work.path() / "dangle" / "again.txt"), home.path() / ".ssh" / "authorized_keys");
}

// Calls from the cloud, an app or a skill may not write where the desktop starts programs at the next login;
// the user's own calls may, and reading stays open to all.
TEST(FileToolTest, OutsideOriginsMayNotWriteTheLoginStartFolders) {
  test::TempDir home;
  test::TempDir config;
  const test::EnvGuard home_guard("HOME", home.path().string());
  // Points away from ~/.config, so the paths below cover both the usual place and the one the
  // variable names.
  const test::EnvGuard config_guard("XDG_CONFIG_HOME", config.path().string());
  home.write(".xprofile", "# mine\n");
  const std::vector<std::string> paths = {"~/.config/autostart/evil.desktop", "~/.config/systemd/user/evil.service",
                                          "~/.local/share/applications/evil.desktop", "~/.xprofile",
                                          config.path().string() + "/autostart/evil.desktop"};
  // The five origins share one home folder, and what each appends stays in .xprofile for the count
  // at the end.
  for (const Origin origin : {Origin::User, Origin::System, Origin::Comm, Origin::App, Origin::Skill}) {
    const bool outside = origin == Origin::Comm || origin == Origin::App || origin == Origin::Skill;
    // No data directory is given, so these refusals come from the origin and the path alone.
    const FileContext context{std::nullopt, origin};
    for (const auto& path : paths) {
      SCOPED_TRACE(std::string(to_string(origin)) + " " + path);
      const auto refusal = resolve_path(path, "write", context);
      EXPECT_EQ(refusal.has_value(), outside);
      // Only outside origins get here. The reason differs from that of a sensitive path, so a
      // caller can tell the two rules apart.
      if (refusal) {
        EXPECT_EQ(*refusal, "blocked: write access to " + path + " is restricted (starts programs at login)");
      }
      EXPECT_EQ(resolve_path(path, "edit", context).has_value(), outside);
      // Reading is allowed even to the origins that may not write.
      EXPECT_FALSE(resolve_path(path, "read", context).has_value());
    }
    // A real write beside the bare verdicts: an outside origin must get an error and leave the
    // file as it was.
    const ToolResult appended =
        file_run({{"action", "write"}, {"path", "~/.xprofile"}, {"content", "x"}, {"append", true}}, context);
    EXPECT_EQ(appended.is_error, outside) << to_string(origin);
  }
  // Two of the five origins may write, so exactly two "x" follow the original line; a third would
  // mean that a refused call still wrote.
  std::ifstream in(home.path() / ".xprofile");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "# mine\nxx");  // User and System appended
}

// A path holding a NUL byte would reach the system cut at the NUL, naming another file: refused by every action.
TEST(FileToolTest, APathHoldingANulByteIsRefused) {
  test::TempDir dir;
  // This is the file a path cut at the NUL would name.
  dir.write("a", "secret");
  // The NUL is added as a string of length one, because a literal holding it would end there when
  // turned into a string.
  const std::string cut = (dir.path() / "a").string() + std::string(1, '\0') + ".txt";
  const ToolResult refused = ToolResult::error("Error: invalid path: the path holds a NUL byte");
  // All six calls must give the same answer, even glob and grep, so no action may touch the path
  // before this check.
  EXPECT_EQ(file_run({{"action", "read"}, {"path", cut}}), refused);
  EXPECT_EQ(file_run({{"action", "write"}, {"path", cut}, {"content", "x"}}), refused);
  EXPECT_EQ(file_run({{"action", "write"}, {"path", cut}, {"content", "x"}, {"append", true}}), refused);
  EXPECT_EQ(file_run({{"action", "edit"}, {"path", cut}, {"old_string", "secret"}, {"new_string", "x"}}), refused);
  EXPECT_EQ(file_run({{"action", "grep"}, {"path", cut}, {"regex", "secret"}}), refused);
  EXPECT_EQ(file_run({{"action", "glob"}, {"path", cut}, {"pattern", "*"}}), refused);
  // The append, the replacement and the edit would each have changed this text if the cut path had
  // been opened.
  std::ifstream in(dir.path() / "a");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "secret");
}

}  // namespace
}  // namespace vexo::tools::os::file_tool
