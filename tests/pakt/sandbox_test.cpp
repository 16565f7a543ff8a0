/*
 * Checks how an app's executable is located and vetted, and which environment the app is given.
 * Locating and vetting are separate steps: the search may return something that the check then
 * refuses, such as a directory. The files are made in a temporary directory and hold little more
 * than the leading bytes the check looks at, while the environment test sets the variables it
 * depends on so that the result does not vary by machine.
 */
#include "pakt/sandbox.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "support/temp_dir.hpp"

namespace vexo::pakt::sandbox {
namespace {

namespace fs = std::filesystem;

// The literal is split because a hex escape takes as many hex digits as follow, and the E of ELF
// is one.
const std::string kElf = std::string(
                             "\x7F"
                             "ELF",
                             4) +
                         "rest";

// Candidates are added from the weakest up: a file in tmp is found first, then "app" wins over it,
// then "binary" wins over both.
TEST(SandboxFindBinary, CandidatesInOrder) {
  test::TempDir dir;
  auto none = find_binary(dir.path());
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "not found: no binary found in app directory");

  fs::create_directories(dir.path() / "tmp" / "sub");
  EXPECT_FALSE(find_binary(dir.path())) << "a tmp holding only directories has no binary";
  dir.write("tmp/whatever", kElf);
  EXPECT_EQ(*find_binary(dir.path()), dir.path() / "tmp" / "whatever");

  fs::create_symlink(dir.path() / "missing", dir.path() / "binary");  // dangling: skipped
  dir.write("app", kElf);
  EXPECT_EQ(*find_binary(dir.path()), dir.path() / "app");

  fs::remove(dir.path() / "binary");
  fs::create_directory(dir.path() / "binary");  // a directory exists: found, refused later
  EXPECT_EQ(*find_binary(dir.path()), dir.path() / "binary");
  EXPECT_EQ(check_binary(dir.path() / "binary").error().message(), "sandbox error: binary is not a regular file");
}

TEST(SandboxCheckBinary, RefusalTable) {
  test::TempDir dir;
  struct Case {
    std::string content;
    std::string error;  // empty: accepted
  };
  // Four bytes are needed before the content is judged, so "MZ" alone is a read error while "MZ"
  // with two zero bytes passes. The explicit length 4 keeps those zeros, which would otherwise end
  // the string.
  const Case cases[] = {
      {kElf, ""},
      {std::string("\xFE\xED\xFA\xCE", 4), ""},
      {std::string("\xFE\xED\xFA\xCF", 4), ""},
      {std::string("\xCE\xFA\xED\xFE", 4), ""},
      {std::string("\xCF\xFA\xED\xFE", 4), ""},
      {std::string("\xCA\xFE\xBA\xBE", 4) + "anything", ""},
      {std::string("MZ\0\0", 4), ""},
      {"#!/bin/sh\necho hi\n", "sandbox error: scripts not allowed"},
      {"PK\x03\x04", "sandbox error: not a native binary"},
      {"", "IO error: failed to fill whole buffer"},
      {"MZ", "IO error: failed to fill whole buffer"},
      {"\x7F"
       "EL",
       "IO error: failed to fill whole buffer"},
  };
  int n = 0;
  for (const auto& c : cases) {
    const auto path = dir.write("bin" + std::to_string(n++), c.content);
    auto checked = check_binary(path);
    if (c.error.empty()) {
      EXPECT_TRUE(checked) << checked.error().message();
    } else {
      ASSERT_FALSE(checked) << c.error;
      EXPECT_EQ(checked.error().message(), c.error);
    }
  }

  // The target is a binary that would pass, so the refusal is due to the link itself.
  const auto target = dir.write("real", kElf);
  fs::create_symlink(target, dir.path() / "link");
  EXPECT_EQ(check_binary(dir.path() / "link").error().message(), "sandbox error: binary is a symlink");
  EXPECT_TRUE(check_binary(dir.path() / "nothing").error().message().starts_with("sandbox error: stat binary: "));
}

TEST(SandboxCheckBinary, SizeLimitBoundary) {
  test::TempDir dir;
  const auto path = dir.write("big", kElf);
  // Resizing keeps the leading bytes, so the size alone decides. The limit is 500 * 1024 * 1024 =
  // 524288000 bytes, itself still accepted.
  fs::resize_file(path, kMaxBinaryBytes);  // sparse: no real disk use
  EXPECT_TRUE(check_binary(path));
  fs::resize_file(path, kMaxBinaryBytes + 1);
  EXPECT_EQ(check_binary(path).error().message(), "sandbox error: binary exceeds size limit (524288001 > 524288000)");
}

TEST(SandboxAppEnv, SixDescribingPairsThenTheServersOwn) {
  test::EnvGuard path("PATH", "/usr/bin:/bin");
  // With no value for HOME and TMPDIR, neither name may appear in the result, not even as an empty
  // pair.
  test::EnvGuard home("HOME", std::nullopt);
  test::EnvGuard tmpdir("TMPDIR", std::nullopt);
  test::EnvGuard lang("LANG", "C.UTF-8");
  test::EnvGuard lc_all("LC_ALL", "\xFF\xFE");  // not UTF-8: left out
  test::EnvGuard tz("TZ", "UTC");
  test::EnvGuard secret("OPENAI_API_KEY", "sk-never-passed");

  const auto env = app_env("pdf", "PDF", "1.2", "/apps/pdf", "/apps/pdf/pdf.sock", "/apps/pdf/data");
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"VEXO_APP_ID", "pdf"},
      {"VEXO_APP_NAME", "PDF"},
      {"VEXO_APP_VERSION", "1.2"},
      {"VEXO_APP_DIR", "/apps/pdf"},
      {"VEXO_APP_SOCK", "/apps/pdf/pdf.sock"},
      {"VEXO_APP_DATA", "/apps/pdf/data"},
      {"PATH", "/usr/bin:/bin"},
      {"LANG", "C.UTF-8"},
      {"TZ", "UTC"},
  };
  // Comparing whole vectors checks the order too, and shows that the secret is not passed on.
  EXPECT_EQ(env, expected);
}

}  // namespace
}  // namespace vexo::pakt::sandbox
