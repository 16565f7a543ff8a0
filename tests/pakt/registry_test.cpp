/*
 * Exercises AppRegistry against real temporary directories, a fake cloud and real child processes.
 * The fixture supplies a signing key, a cloud built from it and a data directory, and
 * make_registry wires a quarantine handler that appends to a mutex-guarded list. Tests lay out
 * installed and user tools on disk first, then start a log capture, then call the registry,
 * because discovery reads whatever is there at that moment. Results are judged from outside: files
 * left or removed, pid files, log records and the handler's list.
 */
#include "pakt/registry.hpp"

#include <gtest/gtest.h>

#include "common/digest.hpp"
#include "common/log.hpp"
#include "support/app_package.hpp"
#include "support/temp_dir.hpp"

namespace vexo::pakt {
namespace {

namespace fs = std::filesystem;
using common::log::Level;

struct Quarantined {
  std::string key, reason;
};

class RegistryTest : public ::testing::Test {
 protected:
  // key_ must be declared before cloud_, since members are built in declaration order and the
  // cloud's constructor is handed the key.
  RegistryTest() : cloud_(key_) {}

  std::shared_ptr<AppRegistry> make_registry() {
    auto registry = std::make_shared<AppRegistry>(AppRegistry::options_for(data_.path(), cloud_.base_url()));
    // The handler captures this, so a registry from here must not report a quarantine after the
    // fixture is gone. It takes the same mutex as quarantined(), which keeps the list consistent
    // if the call comes from another thread.
    registry->set_quarantine_handler([this](std::string key, std::string reason) {
      std::lock_guard lock(mutex_);
      quarantined_.push_back({std::move(key), std::move(reason)});
    });
    return registry;
  }
  fs::path installed() const { return data_.path() / "vexo" / "tools"; }
  fs::path user() const { return data_.path() / "user" / "tools"; }
  // Returns a copy made under the lock, so callers can index the result without holding the mutex.
  std::vector<Quarantined> quarantined() {
    std::lock_guard lock(mutex_);
    return quarantined_;
  }

  test::TestSigningKey key_;
  test::FakeAppCloud cloud_;
  test::TempDir data_;
  std::mutex mutex_;
  std::vector<Quarantined> quarantined_;
};

TEST_F(RegistryTest, QuarantineMarksDeletesAndTells) {
  auto registry = make_registry();
  const fs::path dir = test::install_app_on_disk(installed(), key_, "pdf");
  test::write_bytes(dir / "app", "x");
  test::write_bytes(dir / "ui" / "index.html", "<p>");
  common::log::Capture capture;
  registry->quarantine("pdf", dir, "integrity check failed: because");
  EXPECT_EQ(test::read_all(dir / ".quarantined"), "integrity check failed: because");
  EXPECT_FALSE(fs::exists(dir / "binary"));
  EXPECT_FALSE(fs::exists(dir / "app"));
  EXPECT_TRUE(fs::exists(dir / "manifest.json"));
  EXPECT_TRUE(fs::exists(dir / "ui" / "index.html"));
  EXPECT_TRUE(fs::exists(installed() / "pdf" / "1.0.0.pakt"));
  ASSERT_EQ(quarantined().size(), 1u);
  EXPECT_EQ(quarantined()[0].key, "pdf");
  EXPECT_EQ(quarantined()[0].reason, "integrity check failed: because");
  EXPECT_TRUE(capture.contains(Level::Warn, "tool quarantined"));

  // With a missing directory there is nowhere to put the marker and the directory is not created,
  // yet the handler is still told, so the count goes from 1 to 2.
  registry->quarantine("gone", data_.path() / "missing", "r");
  EXPECT_FALSE(fs::exists(data_.path() / "missing"));
  EXPECT_EQ(quarantined().size(), 2u);
}

TEST_F(RegistryTest, QuarantineBeforeAHandlerIsSetReachesNoOne) {
  // Built directly instead of through make_registry, so no handler is set; the marker and the
  // warning must still appear.
  AppRegistry registry(AppRegistry::options_for(data_.path(), cloud_.base_url()));
  const fs::path dir = test::user_app_on_disk(user(), "u");
  common::log::Capture capture;
  registry.quarantine("u", dir, "reason");
  EXPECT_TRUE(fs::exists(dir / ".quarantined"));
  EXPECT_TRUE(capture.contains(Level::Warn, "tool quarantined"));
}

TEST_F(RegistryTest, DiscoveryStartsExactlyTheSoundApps) {
  const fs::path good = test::install_app_on_disk(installed(), key_, "good");
  const fs::path tampered = test::install_app_on_disk(installed(), key_, "tampered");
  // One appended byte is enough to change the SHA-256 of the binary, so it no longer matches the
  // hash that was signed.
  test::write_bytes(tampered / "binary", test::stub_app_bytes() + "x");  // passes no signature
  const fs::path marked = test::install_app_on_disk(installed(), key_, "marked");
  test::write_bytes(marked / ".quarantined", "earlier");
  const fs::path mine = test::user_app_on_disk(user(), "mine");
  const fs::path revoked_user = test::user_app_on_disk(user(), "revoked-user");
  // Three entries that must not count as tools: a plain file, a directory without a manifest, and
  // a package under .tmp. The running count of 2 below shows that none of them was started.
  test::write_bytes(user() / "plain-file", "x");
  fs::create_directories(user() / "no-manifest");
  test::write_pakt(installed() / ".tmp" / "hidden.pakt", test::signed_app_entries(key_, test::app_manifest("hidden")));
  // The revocation has to be in place before load_installed, which is when the launch is refused.
  cloud_.revoke("revoked-user");

  auto registry = make_registry();
  common::log::Capture capture;
  ASSERT_TRUE(registry->load_installed());

  EXPECT_TRUE(registry->is_running("good"));
  EXPECT_TRUE(registry->is_running("mine"));
  EXPECT_EQ(registry->running_count(), 2u);
  EXPECT_TRUE(test::process_alive(test::pid_in(good / "good.pid")));
  EXPECT_TRUE(test::process_alive(test::pid_in(mine / "mine.pid")));
  // A started stub leaves a pid file named after its key, so its absence shows the marked tool was
  // not launched.
  EXPECT_FALSE(fs::exists(marked / "marked.pid"));

  // The tampered app was verified and quarantined; the revoked user app was refused but left alone.
  EXPECT_FALSE(fs::exists(tampered / "binary"));
  const std::string reason = test::read_all(tampered / ".quarantined");
  EXPECT_TRUE(reason.starts_with("signature verification failed: signing error: binary hash mismatch: expected "))
      << reason;
  // Just one entry: the tool marked earlier is skipped without a second report, and a revoked tool
  // is not quarantined.
  ASSERT_EQ(quarantined().size(), 1u);
  EXPECT_EQ(quarantined()[0].key, "tampered");
  EXPECT_TRUE(fs::exists(revoked_user / "binary"));
  EXPECT_FALSE(fs::exists(revoked_user / ".quarantined"));
  EXPECT_TRUE(capture.contains(Level::Error, "failed to launch user tool"));
  EXPECT_TRUE(capture.contains(Level::Warn, "skipping quarantined installed tool"));
  EXPECT_TRUE(capture.contains(Level::Info, "tool discovery complete"));

  registry->stop_all();
  EXPECT_FALSE(test::process_alive(test::pid_in(good / "good.pid")));
}

// A missing or empty binary_hash counts as intact, so the check applies only when the manifest
// carries a hash. The comparison is case-sensitive: the right digest in upper case is still a
// mismatch, and the message shows both spellings.
TEST_F(RegistryTest, IntegrityAgainstTheSealedManifestHash) {
  const std::string binary = test::stub_app_bytes();
  const std::string digest = common::digest::sha256_hex(binary);
  std::string upper = digest;
  // The cast to unsigned char matters because std::toupper is undefined for negative values other
  // than EOF.
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  auto registry = make_registry();
  struct Case {
    std::string signature;  // the manifest's signature block
    std::string expected;   // empty: intact
  };
  const Case cases[] = {
      {"", ""},
      {R"(,"signature":{"binary_hash":""})", ""},
      {R"(,"signature":{"binary_hash":")" + digest + R"("})", ""},
      {R"(,"signature":{"binary_hash":")" + upper + R"("})",
       "signing error: binary hash mismatch: expected " + upper + ", got " + digest},
  };
  // Each pass overwrites the package at the same path with the same binary beside it, so the
  // signature block is the only thing that varies.
  for (const auto& c : cases) {
    const fs::path package =
        test::write_pakt(data_.path() / "p" / "1.pakt", {{"manifest.json", test::app_manifest("p", "1", c.signature)}});
    test::write_bytes(data_.path() / "p" / "1" / "binary", binary);
    auto intact = registry->verify_integrity(package, data_.path() / "p" / "1");
    EXPECT_EQ(intact ? "" : intact.error().message(), c.expected);
  }
  fs::remove(data_.path() / "p" / "1" / "binary");
  // The hash must be non-empty here; with an empty one the check would pass before looking for the
  // missing binary.
  test::write_pakt(data_.path() / "p" / "1.pakt",
                   {{"manifest.json", test::app_manifest("p", "1", R"(,"signature":{"binary_hash":"ab"})")}});
  EXPECT_EQ(registry->verify_integrity(data_.path() / "p" / "1.pakt", data_.path() / "p" / "1").error().message(),
            "signing error: no binary found for verification");
}

// A first run on an empty data directory is a success: both roots are created and nothing runs.
TEST_F(RegistryTest, NoDirectoriesYetCreatesBoth) {
  auto registry = make_registry();
  common::log::Capture capture;
  ASSERT_TRUE(registry->load_installed());
  EXPECT_TRUE(fs::is_directory(installed()));
  EXPECT_TRUE(fs::is_directory(user()));
  EXPECT_TRUE(capture.contains(Level::Info, "tool discovery complete"));
  EXPECT_EQ(registry->running_count(), 0u);
}

}  // namespace
}  // namespace vexo::pakt
