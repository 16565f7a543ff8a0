// The release check, download and verification against a release server on 127.0.0.1.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "common/fs.hpp"
#include "support/fake_release_server.hpp"
#include "updater/download.hpp"
#include "updater/release_check.hpp"
#include "updater/verify.hpp"

namespace vexo::updater {
namespace {

using test::FakeReleaseServer;
using test::ScriptedResponse;

// Deletes a downloaded file at the end of the scope, also when an ASSERT leaves the test early.
// The error_code overload keeps a failed removal from throwing out of the destructor.
struct Removed {
  std::filesystem::path path;
  ~Removed() {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
  }
};

TEST(UpdaterReleaseCheck, AnswersFromTheManifest) {
  struct Case {
    std::string manifest;
    nlohmann::json expected;
  };
  // Unknown manifest fields are ignored, and a null or missing optional field is left out of the
  // result, not written as null. In the second case v0.2.1 counts as equal to 0.2.1, so nothing is
  // available, yet latest_version keeps the text as the manifest gave it.
  const Case cases[] = {
      {R"({"version":"0.3.0","release_url":"https://r/0.3.0","published_at":"2026-01-02","extra":1})",
       {{"available", true},
        {"current_version", "0.2.1"},
        {"latest_version", "0.3.0"},
        {"release_url", "https://r/0.3.0"},
        {"published_at", "2026-01-02"},
        {"install_method", "direct"},
        {"can_auto_update", true}}},
      {R"({"version":"v0.2.1","release_url":null})",
       {{"available", false},
        {"current_version", "0.2.1"},
        {"latest_version", "v0.2.1"},
        {"install_method", "direct"},
        {"can_auto_update", true}}},
  };
  for (const auto& c : cases) {
    // A new server for each case, so the request count below starts at zero.
    FakeReleaseServer releases;
    releases.set("version.json", ScriptedResponse::text(200, c.manifest, "application/json"));
    auto check = check_for_update("0.2.1", ReleaseServer{releases.base_url()});
    ASSERT_TRUE(check.has_value()) << check.error().message();
    EXPECT_EQ(update_check_json(*check), c.expected) << c.manifest;
    // Position 1 is directly after the opening brace, so available has to be the first key.
    EXPECT_EQ(update_check_json(*check).dump().find("\"available\""), 1u) << "keys are sorted";
    ASSERT_EQ(releases.http().requests().size(), 1u);
    EXPECT_EQ(releases.http().requests()[0].header("User-Agent"), "vexo/0.2.1");
  }
}

TEST(UpdaterReleaseCheck, FailuresCarryTheirTexts) {
  struct Case {
    ScriptedResponse response;
    std::string message_start;
  };
  // A bad status is reported with its code and reason. A good status with an unusable body,
  // whether the version is a number, is missing or the text isn't JSON, shares the "HTTP error: "
  // prefix, and just that start is compared.
  const Case cases[] = {
      {ScriptedResponse::text(503, "busy"), "version check returned 503 Service Unavailable"},
      {ScriptedResponse::text(404, "gone"), "version check returned 404 Not Found"},
      {ScriptedResponse::text(200, R"({"version":3})"), "HTTP error: "},
      {ScriptedResponse::text(200, R"({"release_url":"x"})"), "HTTP error: "},
      {ScriptedResponse::text(200, "not json"), "HTTP error: "},
  };
  for (const auto& c : cases) {
    FakeReleaseServer releases;
    releases.set("version.json", c.response);
    auto check = check_for_update("0.2.1", ReleaseServer{releases.base_url()});
    ASSERT_FALSE(check.has_value());
    EXPECT_TRUE(check.error().message().starts_with(c.message_start)) << check.error().message();
  }
}

// Names under .invalid never resolve, so a check that did try to connect would fail with another
// text. The exact message shows that the address rule refused it first, naming the full manifest
// address.
TEST(UpdaterReleaseCheck, PlainHttpToAnotherHostIsRefusedWithoutARequest) {
  auto check = check_for_update("0.2.1", ReleaseServer{"http://releases.invalid/releases"});
  ASSERT_FALSE(check.has_value());
  EXPECT_EQ(check.error().message(),
            "refusing release address without https: http://releases.invalid/releases/version.json");
}

TEST(UpdaterDownload, StreamsIntoAPrivateFileWithProgress) {
  FakeReleaseServer releases;
  const std::string bytes(200000, 'x');
  releases.publish("v0.3.0", "vexo-linux-amd64", bytes);
  // Collects each pair of bytes done and total in the order reported.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> progress;
  auto path = download_update(
      "v0.3.0", [&](std::uint64_t done, std::uint64_t total) { progress.emplace_back(done, total); },
      ReleaseServer{releases.base_url()});
  ASSERT_TRUE(path.has_value()) << path.error().message();
  // Placed after the ASSERT because the path exists only on success, and before the other checks
  // so that a failing one still removes the file.
  const Removed cleanup{*path};
  // Checked before verify_checksum below, which makes a request of its own. The tag goes into the
  // path as given, including its v.
  EXPECT_EQ(releases.targets(), std::vector<std::string>{"/releases/v0.3.0/vexo-linux-amd64"});
  EXPECT_EQ(releases.http().requests()[0].header("User-Agent"), "vexo-updater");
  EXPECT_TRUE(path->filename().string().starts_with("vexo-update-"));
  EXPECT_EQ(path->filename().string().size(), std::string("vexo-update-").size() + 36);
  struct stat file_info {};
  ASSERT_EQ(::stat(path->c_str(), &file_info), 0);
  // Owner-only access with execute permission, since the file is a program to be run. The
  // directory holding it must be closed to other users too.
  EXPECT_EQ(file_info.st_mode & 07777, 0700u);
  struct stat dir_info {};
  ASSERT_EQ(::stat(path->parent_path().c_str(), &dir_info), 0);
  EXPECT_EQ(dir_info.st_mode & 07777, 0700u);
  EXPECT_EQ(common::fs::read_file(*path).value(), bytes);
  ASSERT_FALSE(progress.empty());
  // Just the final report is fixed, with done equal to total; how many come before it is left
  // open.
  EXPECT_EQ(progress.back(), std::make_pair(std::uint64_t{200000}, std::uint64_t{200000}));

  // Works against the same server because publish also lists the asset's digest. On success the
  // result is the digest itself, the form in which apply_update takes it.
  auto digest = verify_checksum(*path, "v0.3.0", ReleaseServer{releases.base_url()});
  ASSERT_TRUE(digest.has_value()) << digest.error().message();
  EXPECT_EQ(*digest, common::digest::sha256_hex(bytes));
}

TEST(UpdaterDownload, WithoutALengthTheTotalIsZero) {
  FakeReleaseServer releases;
  ScriptedResponse chunked;
  // A chunked response carries no Content-Length, so the size isn't known in advance. The two
  // pieces must still be joined into abcdef.
  chunked.chunked = true;
  chunked.body = {{"abc", {}}, {"def", {}}};
  releases.set("0.3.0/vexo-linux-amd64", chunked);
  std::vector<std::uint64_t> totals;
  auto path = download_update(
      "0.3.0", [&](std::uint64_t, std::uint64_t total) { totals.push_back(total); },
      ReleaseServer{releases.base_url()});
  ASSERT_TRUE(path.has_value()) << path.error().message();
  const Removed cleanup{*path};
  EXPECT_EQ(common::fs::read_file(*path).value(), "abcdef");
  ASSERT_FALSE(totals.empty());
  // Zero means an unknown size in every report, so code showing progress must not divide by the
  // total.
  for (const auto total : totals) EXPECT_EQ(total, 0u);
}

TEST(UpdaterDownload, AFailedStatusCreatesNoFile) {
  // Nothing is published, so the server answers 404 for the asset.
  FakeReleaseServer releases;
  auto path = download_update("0.3.0", {}, ReleaseServer{releases.base_url()});
  ASSERT_FALSE(path.has_value());
  EXPECT_EQ(path.error().message(), "download returned 404 Not Found");
}

TEST(UpdaterVerify, RefusesWhatTheListDoesNotVouchFor) {
  const std::string bytes = "release bytes";
  const std::string digest = common::digest::sha256_hex(bytes);
  const std::string wrong(64, '0');
  struct Case {
    std::optional<std::string> checksums;  // nothing: 404
    std::string message;
  };
  // The first case sets no list at all. The second lists the asset with another digest, and the
  // message gives both values. In the third the star counts as part of the name, so the asset is
  // not found, just as when the list covers another platform's file alone.
  const Case cases[] = {
      {std::nullopt, "checksums returned 404 Not Found"},
      {wrong + "  vexo-linux-amd64\n", "checksum mismatch: expected " + wrong + ", got " + digest},
      {digest + "  *vexo-linux-amd64\n", "asset vexo-linux-amd64 not found in checksums.txt"},
      {digest + "  vexo-windows-amd64.exe\n", "asset vexo-linux-amd64 not found in checksums.txt"},
  };
  test::TempDir dir;
  const auto file = dir.write("download", bytes);
  // The file stays the same throughout; the list served is what changes.
  for (const auto& c : cases) {
    FakeReleaseServer releases;
    if (c.checksums) releases.set("0.3.0/checksums.txt", ScriptedResponse::text(200, *c.checksums));
    auto verified = verify_checksum(file, "0.3.0", ReleaseServer{releases.base_url()});
    ASSERT_FALSE(verified.has_value());
    EXPECT_EQ(verified.error().message(), c.message);
  }
}

TEST(UpdaterVerify, AcceptsUpperCaseDigestsAndCrlfLines) {
  const std::string bytes = "release bytes";
  std::string digest = common::digest::sha256_hex(bytes);
  // toupper needs a value that fits unsigned char, as a negative char would be undefined
  // behaviour.
  for (auto& c : digest) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  test::TempDir dir;
  FakeReleaseServer releases;
  // The third field and the carriage return at the line end must not become part of the asset
  // name.
  releases.set("0.3.0/checksums.txt", ScriptedResponse::text(200, digest + "  vexo-linux-amd64  x\r\n"));
  auto verified = verify_checksum(dir.write("download", bytes), "0.3.0", ReleaseServer{releases.base_url()});
  ASSERT_TRUE(verified.has_value()) << verified.error().message();
}

}  // namespace
}  // namespace vexo::updater
