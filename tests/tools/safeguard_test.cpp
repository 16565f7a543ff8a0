/*
 * Passes tool calls as JSON to check() and compares its answer: no value lets the call through, a
 * string is the refusal shown to the caller. Commands for a shell are held against rules on
 * privilege, deletion, disks and devices, while file writes and edits are held against a list of
 * protected directories. That second path depends on full_path, which first folds the path against
 * a current directory, so both are also tested directly. Expected texts are spelled out here, so a
 * changed message fails a test.
 */
#include "tools/safeguard.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace vexo::tools::safeguard {
namespace {

const std::string kGuardSudo =
    "BLOCKED: sudo is not permitted. Vexo must never run commands with elevated privileges. This is a hard safety "
    "limit that cannot be overridden. If you need root access, run the command manually in a terminal";
const std::string kGuardSu =
    "BLOCKED: su is not permitted. Vexo must never run commands as another user. This is a hard safety limit that "
    "cannot be overridden";

// Puts the common frame around a rule's reason. The sudo and su refusals have wording of their own
// and do not pass through here.
std::string guard_test_reason(const std::string& reason) {
  return "BLOCKED: " + reason +
         ". This is a hard safety limit that cannot be overridden. If you need to perform this operation, do it "
         "manually in a terminal";
}

// Leaves out "resource" on purpose: commands of the "shell" tool are examined without it.
nlohmann::json guard_shell(const std::string& command) {
  return nlohmann::json{{"action", "exec"}, {"command", command}};
}

TEST(Safeguard, RefusalTextsHaveTheirFixedLengths) {
  // Measures the two constants above rather than an answer of check(), so a slip made while
  // editing the expected text shows up on its own.
  EXPECT_EQ(kGuardSudo.size(), 205u);
  EXPECT_EQ(kGuardSu.size(), 129u);
}

TEST(Safeguard, CommandRules) {
  const std::string root =
      guard_test_reason("cannot delete root filesystem \u2014 this would destroy the operating system");
  const std::string dd = guard_test_reason("cannot write to block devices with dd \u2014 this could destroy disk data");
  const std::string device =
      guard_test_reason("cannot write to device files \u2014 this could damage hardware or corrupt data");
  const std::string bomb = guard_test_reason("fork bomb detected \u2014 this would crash the system");
  struct Case {
    const char* command;
    std::string refusal;  // empty: passes
  };
  const Case cases[] = {
      {"SUDO ls", kGuardSudo},
      {"   sudo apt install x", kGuardSudo},
      {"sudo\tls", kGuardSudo},
      {"sudo", ""},
      {"echo hi; sudo ls", kGuardSudo},
      {"echo hi;sudo ls", ""},
      {"ls | sudo tee x", kGuardSudo},
      {"echo $(sudo id)", kGuardSudo},
      {"echo `sudo id`", kGuardSudo},
      {"su", kGuardSu},
      {"su root", kGuardSu},
      {"sum file", ""},
      {"echo x | su root", kGuardSu},
      {"echo x|su root", ""},
      {"rm -rf /", root},
      {"rm -rf / --verbose", root},
      {"rm -rf /tmp/x", ""},
      {"rm -rf /tmp/x && rm -rf /", root},
      {"rm -fr /;", root},
      {"cd / && rm -rf /*", root},
      {"rm -rf --no-preserve-root /", root},
      {"rm -r -f /", ""},
      {"dd if=/dev/zero of=/dev/sda", dd},
      {"dd if=a of=b.img", ""},
      {"odd x of=/dev/sdb", dd},
      {"mkfs.ext4 /dev/sdb1", guard_test_reason("cannot format filesystems")},
      {"sudo fdisk /dev/sda", kGuardSudo},
      {"ls; fdisk -l", guard_test_reason("cannot modify disk partition tables")},
      {"xfdisk -l", ""},
      {"gdisk /dev/sda", guard_test_reason("cannot modify GPT partition tables")},
      {"parted -l", guard_test_reason("cannot modify disk partitions")},
      {"wipefs -a /dev/sda", guard_test_reason("cannot wipe filesystem signatures")},
      {":(){ :|:& };:", bomb},
      {"ls > /dev/null", ""},
      {"ls >/dev/null", ""},
      {"ls 2>/dev/null", ""},
      {"echo x > /dev/sda", device},
      {"echo x >/dev/tty1", device},
      {"echo x > /dev/sda; ls > /dev/null", ""},
  };
  for (const Case& c : cases) {
    const auto got = check("shell", guard_shell(c.command));
    // The empty string only marks a passing row in this table. check() itself must return no
    // value, so an empty refusal would fail here.
    if (c.refusal.empty()) {
      EXPECT_EQ(got, std::nullopt) << c.command;
    } else {
      EXPECT_EQ(got, std::optional<std::string>(c.refusal)) << c.command;
    }
  }
}

TEST(Safeguard, WhichCallsAreExamined) {
  struct Case {
    const char* tool;
    const char* input;
    // Only whether there is a refusal is compared; the wording is covered by the tests around this
    // one.
    bool refused;
  };
  // Tool and action names compare with case. An input that is no object, or a command that is no
  // string, gives no refusal instead of an exception. With "os" and no resource, the action
  // decides: "exec" is examined as a command and "edit" as a file change. Written session input is
  // split into lines, so the sudo in the second line of "ls\nsudo rm -rf /\n" is found. The
  // content of a file is data and is not read as commands.
  const Case cases[] = {
      {"shell", R"({"resource": "bash", "action": "exec", "command": "sudo ls"})", true},
      {"shell", R"({"resource": "other", "action": "exec", "command": "sudo ls"})", false},
      {"shell", R"({"action": "EXEC", "command": "sudo ls"})", false},
      {"shell", R"({"action": "exec", "command": 5})", false},
      {"Shell", R"({"action": "exec", "command": "sudo ls"})", false},
      {"shell", R"(["exec", "sudo ls"])", false},
      {"other", R"({"action": "exec", "command": "sudo ls"})", false},
      // The registered "os" tool does the same work through its shell and file resources.
      {"os", R"({"resource": "shell", "action": "exec", "command": "sudo ls"})", true},
      {"os", R"({"action": "exec", "command": "rm -rf /"})", true},
      {"os", R"({"resource": "shell", "action": "poll", "command": "sudo ls"})", false},
      // What a session's shell reads from its input counts as commands, line by line.
      {"os", R"({"resource": "shell", "action": "write", "session_id": "bg-1", "text": "ls\nsudo rm -rf /\n"})", true},
      {"os", R"({"resource": "shell", "action": "write", "session_id": "bg-1", "data": "rm -rf /"})", true},
      {"os", R"({"resource": "shell", "action": "write", "session_id": "bg-1", "data": "ls -la\n"})", false},
      {"os", R"({"resource": "file", "action": "write", "path": "/tmp/a", "content": "sudo rm -rf /"})", false},
      {"os", R"({"resource": "file", "action": "exec", "command": "sudo ls"})", false},
      {"os", R"({"resource": "file", "action": "write", "path": "C:\\Windows\\x.txt"})", true},
      {"os", R"({"action": "edit", "path": "c:/program files/app/a.ini"})", true},
      {"os", R"({"resource": "file", "action": "read", "path": "C:\\Windows\\x.txt"})", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(check(c.tool, nlohmann::json::parse(c.input)).has_value(), c.refused) << c.tool << " " << c.input;
  }
}

TEST(Safeguard, ProtectedDirectories) {
  // Differs from the frame of the command rules: this ending speaks of modifying system files.
  const std::string tail =
      ". This is a hard safety limit that cannot be overridden. If you need to modify system files, do it manually "
      "in a terminal";
  struct Case {
    const char* tool;
    const char* action;
    const char* path;
    std::string refusal;
  };
  // The refusal quotes the path as the caller gave it, not its folded form, with backslashes and
  // quotes escaped; each pair of them in these literals stands for one in the message. The
  // decision uses the folded form: "C:\\Windows\\..\\Users\\x" ends up under Users and passes,
  // while "c:\\windows\\..\\windows" leads back inside and is refused.
  const Case cases[] = {
      {"file", "write", "C:\\Windows\\x.txt",
       "BLOCKED: cannot write \"C:\\\\Windows\\\\x.txt\" \u2014 Windows system directory" + tail},
      {"file", "write", "C:/Windows/System32/a.dll",
       "BLOCKED: cannot write \"C:/Windows/System32/a.dll\" \u2014 Windows system directory" + tail},
      {"system", "edit", "c:\\windows",
       "BLOCKED: cannot edit \"c:\\\\windows\" \u2014 Windows system directory" + tail},
      {"file", "write", "C:\\Program Files (x86)\\a\\b",
       "BLOCKED: cannot write \"C:\\\\Program Files (x86)\\\\a\\\\b\" \u2014 installed program files (32-bit)" + tail},
      {"file", "write", "C:\\Program Files\\a",
       "BLOCKED: cannot write \"C:\\\\Program Files\\\\a\" \u2014 installed "
       "program files" +
           tail},
      {"file", "write", "c:\\windows\\..\\windows\\a\"b",
       "BLOCKED: cannot write \"c:\\\\windows\\\\..\\\\windows\\\\a\\\"b\" \u2014 Windows system directory" + tail},
      {"file", "read", "C:\\Windows\\x.txt", ""},
      {"file", "append", "C:\\Windows\\x.txt", ""},
      {"file", "write", "D:\\Windows\\x.txt", ""},
      {"file", "write", "C:\\WindowsApps\\x", ""},
      {"file", "write", "C:\\Windows\\..\\Users\\x", ""},
      {"file", "write", "/tmp/notes.txt", ""},
      {"file", "write", "", ""},
  };
  for (const Case& c : cases) {
    // The path goes in as a JSON value, so the backslashes need no further escaping here.
    const auto got = check(c.tool, nlohmann::json{{"action", c.action}, {"path", c.path}});
    if (c.refusal.empty()) {
      EXPECT_EQ(got, std::nullopt) << c.path;
    } else {
      EXPECT_EQ(got, std::optional<std::string>(c.refusal)) << c.path;
    }
  }
}

TEST(Safeguard, FullPathFoldsAgainstTheCurrentDirectory) {
  struct Case {
    const char* path;
    const char* cwd;
    const char* expected;
  };
  // Slashes become backslashes, "." is dropped and ".." removes the part before it, so
  // "C:/a/./b/../c" gives "C:\\a\\c". From "c:\\a\\b", two ".." use up b and a, and the third has
  // nothing left to remove and stays at the root. A path that starts with a backslash takes only
  // its drive from the current directory.
  const Case cases[] = {
      {"C:/a/./b/../c", "/home/u", "C:\\a\\c"},           {"x\\y", "C:\\work", "C:\\work\\x\\y"},
      {"..\\..\\..\\Windows", "c:\\a\\b", "c:\\Windows"}, {"\\Windows", "c:\\a", "c:\\Windows"},
      {"notes.txt", "/home/u", "\\home\\u\\notes.txt"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(full_path(c.path, c.cwd), std::optional<std::string>(c.expected)) << c.path;
  }
  // The length of 3 keeps the zero byte in the view; a path that contains one has no full form.
  EXPECT_EQ(full_path(std::string_view("a\0b", 3), "c:\\"), std::nullopt);
  // Returns just the label, without the refusal around it. The directory itself counts as
  // protected, not only what lies below it, and case is ignored.
  EXPECT_EQ(check_protected_path("C:\\PROGRAM FILES (X86)"), "installed program files (32-bit)");
  // The protected name has to end at a separator or at the end of the path, so a longer name that
  // merely starts the same way is another directory.
  EXPECT_EQ(check_protected_path("c:\\program filesx"), std::nullopt);
}

}  // namespace
}  // namespace vexo::tools::safeguard
