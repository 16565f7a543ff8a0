/*
 * Checks installing and verifying the native messaging manifest, the file through which a browser
 * finds the host program. The fixture points XDG_CONFIG_HOME at a temporary directory, so install
 * and verify work there instead of in the user's real configuration. Note the sense of verify:
 * true means that an install is needed, false that at least one browser has a current manifest.
 */
#include "browser/native_host.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/log.hpp"
#include "support/temp_dir.hpp"

namespace vexo::browser::native_host {
namespace {

const std::vector<std::string> kFolders = {"google-chrome", "chromium", "BraveSoftware/Brave-Browser",
                                           "microsoft-edge"};

class NativeHostTest : public ::testing::Test {
 protected:
  std::string manifest_at(const std::string& folder) const {
    return config_.read(folder + "/NativeMessagingHosts/dev.corvanet.vexo.json");
  }
  void write_all(const std::string& text) const {
    for (const auto& folder : kFolders) config_.write(folder + "/NativeMessagingHosts/dev.corvanet.vexo.json", text);
  }

  test::TempDir config_;
  // Must follow config_, whose path it reads. Being declared later, it is also destroyed first,
  // before the directory goes away.
  test::EnvGuard guard_{"XDG_CONFIG_HOME", config_.path().string()};
};

TEST_F(NativeHostTest, InstallWritesTheManifestForEveryBrowserByteForByte) {
  // Members are in key order, the configured id comes after the built-in ones, and there is no
  // newline after the closing brace.
  const std::string expected =
      "{\n"
      "  \"allowed_origins\": [\n"
      "    \"chrome-extension://ajpgngononecljhfmogdcakionidmcfk/\",\n"
      "    \"chrome-extension://hdoknhnngkcfihijkfbhdhfoeaeepmhm/\",\n"
      "    \"chrome-extension://abcdefghijklmnopabcdefghijklmnop/\"\n"
      "  ],\n"
      "  \"description\": \"Vexo Browser Automation Host\",\n"
      "  \"name\": \"dev.corvanet.vexo\",\n"
      "  \"path\": \"/opt/vexo/bin/vexo\",\n"
      "  \"type\": \"stdio\"\n"
      "}";
  EXPECT_TRUE(verify("/opt/vexo/bin/vexo", "abcdefghijklmnopabcdefghijklmnop")) << "nothing installed yet";
  ASSERT_TRUE(install("/opt/vexo/bin/vexo", "abcdefghijklmnopabcdefghijklmnop"));
  for (const auto& folder : kFolders) EXPECT_EQ(manifest_at(folder), expected) << folder;
  EXPECT_FALSE(verify("/opt/vexo/bin/vexo", "abcdefghijklmnopabcdefghijklmnop"));
}

TEST_F(NativeHostTest, VerifyAsksForAnInstallWhenTheRegistrationIsStale) {
  const auto manifest = [](const std::string& path, const std::string& id) { return *manifest_text(path, id); };
  struct Case {
    std::string name;
    std::string file;
    std::string configured_id;
    bool reinstall;
    std::string log;
  };
  const std::string builtin = std::string(kBuiltinExtensionIds[1]);
  // The path is compared with case, so /opt/Vexo is stale for /opt/vexo. A configured id that is
  // already built in asks for nothing more.
  const std::vector<Case> cases = {
      {"current", manifest("/opt/vexo", ""), "", false, ""},
      {"path differs in case", manifest("/opt/Vexo", ""), "", true, "native messaging manifest has stale binary path"},
      {"no path", R"({"allowed_origins":[]})", "", true, "native messaging manifest has stale binary path"},
      {"built-in origin missing",
       R"({"path":"/opt/vexo","allowed_origins":["chrome-extension://ajpgngononecljhfmogdcakionidmcfk/"]})", "", true,
       "native messaging manifest missing required extension origins"},
      {"configured id missing", manifest("/opt/vexo", ""), "ponmlkjihgfedcbaponmlkjihgfedcba", true,
       "native messaging manifest missing configured extension origin"},
      {"configured id equal to a built-in one", manifest("/opt/vexo", ""), builtin, false, ""},
      {"not JSON", "{ not json", "", true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_all(c.file);
    common::log::Capture logs;
    EXPECT_EQ(verify("/opt/vexo", c.configured_id), c.reinstall);
    if (!c.log.empty()) {
      EXPECT_TRUE(logs.contains(common::log::Level::Info, c.log));
    } else {
      // Covers both the current manifest and the unparsable one: the latter asks for a reinstall
      // without logging a reason.
      EXPECT_TRUE(logs.records().empty());
    }
  }
  // Equal first and last positions mean that the id occurs exactly once, although it is both built
  // in and configured.
  EXPECT_EQ(manifest("/opt/vexo", builtin).find(builtin), manifest("/opt/vexo", builtin).rfind(builtin))
      << "a built-in id is listed once";
}

TEST_F(NativeHostTest, OneCurrentManifestIsEnoughAndAnUnwritableHomeFailsTheInstall) {
  // Only one of the four folders gets a manifest, and that is enough for verify to return false.
  config_.write("microsoft-edge/NativeMessagingHosts/dev.corvanet.vexo.json", *manifest_text("/opt/vexo", ""));
  EXPECT_FALSE(verify("/opt/vexo", ""));

  test::TempDir blocked;
  blocked.write("home", "a file, not a folder");
  // Overrides the fixture's setting with a regular file. No folder can be created beneath it, so
  // the write fails for every browser.
  test::EnvGuard file_home("XDG_CONFIG_HOME", (blocked.path() / "home").string());
  EXPECT_TRUE(verify("/opt/vexo", ""));
  const auto installed = install("/opt/vexo", "");
  ASSERT_FALSE(installed);
  // install fails as a whole only when no browser could be served, hence the wording "any
  // browser".
  EXPECT_EQ(installed.error().message(), "Failed to install native messaging manifest to any browser");
}

}  // namespace
}  // namespace vexo::browser::native_host
