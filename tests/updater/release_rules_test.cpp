// The updater's pure rules: version texts, install methods from paths, checksums.txt lines.
#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>

#include "updater/checksums.hpp"
#include "updater/install_method.hpp"
#include "updater/release_server.hpp"
#include "updater/version.hpp"

namespace vexo::updater {
namespace {

TEST(UpdaterVersion, ParsesUpToThreeNumericParts) {
  struct Case {
    std::string text;
    std::array<std::uint32_t, 3> expected;
  };
  // A part that isn't wholly a number counts as 0 and parsing goes on with the next: 1-beta gives
  // 0, and so does 1 with a space before it. A leading plus is accepted, a minus is not.
  // 4294967295 is the largest value that fits; one more gives 0 instead of wrapping or stopping.
  // Missing parts are 0 and a fourth is ignored.
  const Case cases[] = {
      {"0.2.1", {0, 2, 1}},        {"1", {1, 0, 0}},       {"", {0, 0, 0}},       {"1.2.3.4", {1, 2, 0}},
      {"0.2.1-beta", {0, 2, 0}},   {"+1.+2.3", {1, 2, 3}}, {"-1.2.3", {0, 2, 3}}, {"4294967295.1", {4294967295u, 1, 0}},
      {"4294967296.1", {0, 1, 0}}, {" 1.2.3", {0, 2, 3}},  {"1..3", {1, 0, 3}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_version(c.text), c.expected) << c.text;
}

TEST(UpdaterVersion, NewerByNumbersAfterNormalising) {
  struct Case {
    std::string latest;
    std::string current;
    bool newer;
  };
  // Surrounding whitespace and leading small v letters are dropped, even two of them, but a
  // capital V stays and turns its part into 0. Parts compare as numbers, so 0.10.0 is above 0.9.9.
  // The beta text parses as 0.2.0, which makes 0.2.1 newer. A current version of dev never gets an
  // update here, although 0.3.0 would beat 0.0.0.
  const Case cases[] = {
      {"0.2.1", "0.2.1", false},   {"v0.2.1", "0.2.1", false},  {" 0.3.0\n", "0.2.1", true},
      {"0.3.0", "dev", false},     {"0.2.1.1", "0.2.1", false}, {"1.0", "0.9.9", true},
      {"abc", "0.2.1", false},     {"0.10.0", "0.9.9", true},   {"0.2.0", "0.2.1", false},
      {"vv0.3.0", "0.2.1", true},  {"V1.0.0", "0.2.1", false},  {"0.2.1", "0.2.1-beta", true},
      {"0.2.2", " v0.2.1 ", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(is_newer_version(c.latest, c.current), c.newer) << c.latest << " vs " << c.current;
}

TEST(UpdaterInstallMethod, RecognisedFromTheExecutablePath) {
  struct Case {
    std::string path;
    InstallMethod method;
  };
  // Paths are judged as text, so Windows ones can be tested on any system. A folder called Vexo is
  // not enough for AppBundle: the one under a home directory is still Direct.
  const Case cases[] = {
      {"C:\\Program Files\\Vexo\\vexo.exe", InstallMethod::AppBundle},
      {"C:\\Program Files\\WindowsApps\\x\\vexo.exe", InstallMethod::AppBundle},
      {"/opt/homebrew/bin/vexo", InstallMethod::Homebrew},
      {"/usr/local/Cellar/vexo/0.2.1/bin/vexo", InstallMethod::Homebrew},
      {"/home/me/Downloads/vexo", InstallMethod::Direct},
      {"C:\\Users\\me\\vexo\\vexo.exe", InstallMethod::Direct},
      {"/home/me/Vexo/vexo", InstallMethod::Direct},
  };
  for (const auto& c : cases) EXPECT_EQ(install_method_of_path(c.path), c.method) << c.path;
  EXPECT_EQ(install_method_text(InstallMethod::AppBundle), "app_bundle");
  // A Homebrew installation is not updated by the program itself, while a Direct one is.
  EXPECT_FALSE(can_auto_update(InstallMethod::Homebrew));
  EXPECT_TRUE(can_auto_update(InstallMethod::Direct));
  // Holds for a Linux build on amd64, which also has no MSI asset to name.
  EXPECT_EQ(asset_name(), "vexo-linux-amd64");
  EXPECT_FALSE(msi_asset_name("v1.2.3").has_value());
}

TEST(UpdaterChecksums, FindsTheFirstLineNamingTheAsset) {
  const std::string digest(64, 'a');
  const std::string other(64, 'b');
  struct Case {
    std::string text;
    std::optional<std::string> expected;
  };
  // A line is split at whitespace, which includes tabs and the wide space U+3000; the first field
  // is the digest, the second must equal the asset name exactly, and later fields are ignored. A
  // star, a leading ./ or other letter case prevents a match. If the asset is listed twice, the
  // first line wins. The digest is returned as written, so AB stays in capitals.
  const Case cases[] = {
      {digest + "  vexo-linux-amd64\n", digest},
      {"AB" + digest.substr(2) + " vexo-linux-amd64 extra fields\r\n", "AB" + digest.substr(2)},
      {other + " vexo-windows-amd64.exe\n" + digest + "\tvexo-linux-amd64", digest},
      {digest + " vexo-linux-amd64\n" + other + " vexo-linux-amd64\n", digest},
      {digest + " *vexo-linux-amd64\n", std::nullopt},
      {digest + " ./vexo-linux-amd64\n", std::nullopt},
      {digest + " VEXO-LINUX-AMD64\n", std::nullopt},
      {"vexo-linux-amd64\n\n", std::nullopt},
      {"  " + digest + "\u3000vexo-linux-amd64  \n", digest},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(find_listed_digest(c.text, "vexo-linux-amd64"), c.expected) << c.text;
}

// Complements find_listed_digest, which doesn't change letter case. A shorter digest fails even
// when it is a prefix of the other.
TEST(UpdaterChecksums, DigestsCompareWithoutLetterCase) {
  EXPECT_TRUE(digest_matches("ABCdef", "abcdef"));
  EXPECT_FALSE(digest_matches("abcde", "abcdef"));
  EXPECT_FALSE(digest_matches("abcdeg", "abcdef"));
}

TEST(UpdaterReleaseServer, OnlyHttpsOrPlainHttpToLoopback) {
  struct Case {
    std::string url;
    bool allowed;
  };
  // Plain http is accepted just when the host itself is loopback: localhost, the IPv6 form or an
  // address in the 127 block, whatever the port. A longer name that merely begins with a loopback
  // name is another host. Text before an @ is user information, so the host there is example.com.
  // Schemes other than http and https are refused even for loopback.
  const Case cases[] = {
      {"https://vexo.example/releases", true},
      {"http://127.0.0.1:8080/releases", true},
      {"http://localhost:1/releases", true},
      {"http://[::1]:1/releases", true},
      {"http://127.10.0.1/releases", true},
      {"http://example.com/releases", false},
      {"http://127.0.0.1.example.com/releases", false},
      {"http://localhost.example.com/releases", false},
      {"http://user@example.com/releases", false},
      {"http://127.0.0.1@example.com/releases", false},
      {"ftp://127.0.0.1/releases", false},
      {"file:///tmp/releases", false},
  };
  for (const auto& c : cases) EXPECT_EQ(check_release_address(c.url).has_value(), c.allowed) << c.url;
}

}  // namespace
}  // namespace vexo::updater
