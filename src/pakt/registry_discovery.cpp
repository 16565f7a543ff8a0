// Start-up discovery: every installed app (sealed package beside its extracted directory) and every user app
// is checked and launched; a problem with one app is logged and the scan goes on.
#include "common/digest.hpp"
#include "common/fs.hpp"
#include "common/log.hpp"
#include "common/text.hpp"
#include "pakt/launch.hpp"
#include "pakt/reader.hpp"
#include "pakt/registry.hpp"
#include "pakt/walk.hpp"

namespace vexo::pakt {
namespace {

namespace fs = std::filesystem;

constexpr const char* kDiscoveryLogTarget = "vexo_pakt::registry";

std::string shown(const fs::path& path) { return common::text::to_utf8_lossy(path.native()); }

// A failed probe counts as absent, so callers need no error path of their own.
bool present(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec) && !ec;
}

// Creates a missing top directory; true when it was missing (nothing to scan then).
std::expected<bool, PaktError> ensure_top_dir(const fs::path& dir) {
  std::error_code ec;
  if (fs::exists(dir, ec)) return false;
  fs::create_directories(dir, ec);
  if (ec) return std::unexpected(PaktError::io(ec));
  return true;
}

}  // namespace

// An error from the installed pass ends the call before user apps are looked at. The logged count
// is the size of the running map, not the number of apps found.
std::expected<void, PaktError> AppRegistry::load_installed() {
  if (auto done = load_installed_apps(); !done) return done;
  if (auto done = load_user_apps(); !done) return done;
  VLOG_INFO(kDiscoveryLogTarget, "tool discovery complete", {{"count", static_cast<std::uint64_t>(running_count())}});
  return {};
}

// A package that fails a check is skipped and the loop goes on, so success means that the scan
// ran, not that any app was launched. The only error returned comes from creating the top
// directory.
std::expected<void, PaktError> AppRegistry::load_installed_apps() {
  auto created = ensure_top_dir(installed_dir());
  if (!created) return std::unexpected(std::move(created.error()));
  if (*created) return {};

  std::vector<fs::path> packages;
  registry::collect_pakt_files(installed_dir(), packages);
  for (const auto& package : packages) {
    // Only the last extension goes: tools/demo-1.2.pakt gives tools/demo-1.2, the directory that
    // ensure_extracted uses for the same package.
    fs::path dir = package;
    dir.replace_extension();
    if (present(dir / ".quarantined")) {
      VLOG_WARN(kDiscoveryLogTarget, "skipping quarantined installed tool", {{"dir", shown(dir)}});
      continue;
    }
    auto bytes = reader::read_entry(package, "manifest.json");
    if (!bytes) {
      VLOG_DEBUG(kDiscoveryLogTarget, "no manifest in .pakt (may not be a tool)",
                 {{"path", shown(package)}, {"error", bytes.error().message()}});
      continue;
    }
    auto manifest = Manifest::parse(*bytes);
    if (!manifest) {
      VLOG_ERROR(kDiscoveryLogTarget, "invalid manifest in .pakt",
                 {{"path", shown(package)}, {"error", manifest.error()}});
      continue;
    }
    if (auto valid = manifest->validate(); !valid) {
      VLOG_ERROR(kDiscoveryLogTarget, "manifest validation failed",
                 {{"path", shown(package)}, {"error", valid.error().message()}});
      continue;
    }
    // Without this test, a package that was never unpacked could fail verify_integrity for want of
    // a binary and be quarantined. Here it is merely skipped, and a later start can pick it up.
    if (!present(dir / "binary") && !present(dir / "app")) {
      VLOG_WARN(kDiscoveryLogTarget, "installed tool missing extracted binary — run install again",
                {{"path", shown(package)}});
      continue;
    }
    // Every error of the check leads to quarantine, a failed read as well as a differing hash. The
    // executables are then deleted, and later starts stop at the marker test above.
    if (auto intact = verify_integrity(package, dir); !intact) {
      VLOG_ERROR(kDiscoveryLogTarget, "binary integrity check failed",
                 {{"path", shown(package)}, {"error", intact.error().message()}});
      quarantine(app_key(*manifest), dir, "integrity check failed: " + intact.error().message());
      continue;
    }
    if (auto launched = signing::verify_and_launch(*this, *manifest, package, dir, false); !launched) {
      VLOG_ERROR(kDiscoveryLogTarget, "failed to launch installed tool",
                 {{"dir", shown(dir)}, {"error", launched.error().message()}});
    }
  }
  return {};
}

// The expected hash is read from the manifest inside the package, not from a copy in the extracted
// directory, so editing extracted files does not change what the executable is measured against.
std::expected<void, PaktError> AppRegistry::verify_integrity(const fs::path& package, const fs::path& dir) {
  auto bytes = reader::read_entry(package, "manifest.json");
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  auto manifest = Manifest::parse(*bytes);
  if (!manifest) return std::unexpected(PaktError::signing("invalid manifest: " + manifest.error()));
  // With no hash in the manifest there is nothing to compare, and the call succeeds without
  // looking for an executable.
  if (!manifest->signature || manifest->signature->binary_hash.empty()) return {};
  fs::path binary = dir / "binary";
  if (!present(binary)) binary = dir / "app";
  if (!present(binary)) return std::unexpected(PaktError::signing("no binary found for verification"));
  auto content = common::fs::read_file(binary);
  if (!content) return std::unexpected(PaktError::io(content.error()));
  const std::string digest = common::digest::sha256_hex(*content);
  const std::string& expected = manifest->signature->binary_hash;
  // The digests are compared as text, so the manifest must spell the hash exactly as sha256_hex
  // does, letter case included.
  if (digest != expected) {
    return std::unexpected(PaktError::signing("binary hash mismatch: expected " + expected + ", got " + digest));
  }
  return {};
}

std::expected<void, PaktError> AppRegistry::load_user_apps() {
  auto created = ensure_top_dir(user_dir());
  if (!created) return std::unexpected(std::move(created.error()));
  if (*created) return {};

  // Directories are gathered before any app is launched, so files that a starting app creates
  // cannot disturb the iteration.
  std::vector<fs::path> dirs;
  std::error_code ec;
  fs::directory_iterator it(user_dir(), ec);
  if (ec) return std::unexpected(PaktError::io(ec));
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    // A separate error code lets one entry that cannot be examined be passed over, while an error
    // in stepping the iterator ends the scan. Directories found up to then are still processed.
    std::error_code entry_ec;
    if (fs::is_directory(it->path(), entry_ec)) dirs.push_back(it->path());
  }
  for (const auto& dir : dirs) {
    if (present(dir / ".quarantined")) {
      VLOG_WARN(kDiscoveryLogTarget, "skipping quarantined user tool", {{"dir", shown(dir)}});
      continue;
    }
    if (!present(dir / "manifest.json")) continue;
    auto manifest = Manifest::from_file(dir / "manifest.json");
    if (!manifest) {
      VLOG_ERROR(kDiscoveryLogTarget, "failed to load manifest",
                 {{"dir", shown(dir)}, {"error", manifest.error().message()}});
      continue;
    }
    if (auto valid = manifest->validate(); !valid) {
      VLOG_ERROR(kDiscoveryLogTarget, "manifest validation failed",
                 {{"dir", shown(dir)}, {"error", valid.error().message()}});
      continue;
    }
    // User apps are launched from their directory without a sealed package, hence the nullopt and
    // no call to verify_integrity.
    if (auto launched = signing::verify_and_launch(*this, *manifest, std::nullopt, dir, true); !launched) {
      VLOG_ERROR(kDiscoveryLogTarget, "failed to launch user tool",
                 {{"dir", shown(dir)}, {"error", launched.error().message()}});
    }
  }
  return {};
}

}  // namespace vexo::pakt
