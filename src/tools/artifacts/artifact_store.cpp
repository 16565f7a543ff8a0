/*
 * Puts a downloaded product on disk, either as a sealed package unpacked after its signatures were
 * checked or as plain files. The planning step runs first and only computes paths; its result is
 * then passed to the storing step, which creates the directory, downloads, writes, verifies and
 * unpacks in that order. Failing to download or unpack leads to the plain files, whereas a failed
 * check removes the package and ends the call. The archive is verified from the written file, so
 * the bytes must be on disk before the check can run.
 */
#include "tools/artifacts/artifact_store.hpp"

#include <optional>
#include <system_error>

#include "common/fs.hpp"
#include "common/log.hpp"
#include "common/path_component.hpp"
#include "common/text.hpp"
#include "config/defaults.hpp"
#include "pakt/reader.hpp"
#include "pakt/signing.hpp"

namespace vexo::tools {
namespace {

namespace fs = std::filesystem;

// For log fields only: the lossy conversion may replace bytes, so the result must not be used to
// open a file.
std::string path_text(const fs::path& path) { return common::text::to_utf8_lossy(path.string()); }

// The entry's bytes, nothing when the archive has no such entry.
std::expected<std::optional<std::string>, std::string> optional_entry(const fs::path& archive, std::string_view name) {
  // A missing entry is a success with an empty optional, while other read errors stay errors.
  // Keeping them apart prevents an unreadable archive from passing as a package that simply has no
  // executable.
  auto bytes = pakt::reader::read_entry(archive, name);
  if (bytes) return std::optional<std::string>(std::move(*bytes));
  if (bytes.error().kind() == pakt::PaktError::Kind::NotFound) return std::optional<std::string>();
  return std::unexpected(bytes.error().message());
}

// Here a missing entry is an error like any other, unlike in optional_entry.
std::expected<std::string, std::string> required_entry(const fs::path& archive, std::string_view name) {
  auto bytes = pakt::reader::read_entry(archive, name);
  if (!bytes) return std::unexpected(bytes.error().message());
  return std::move(*bytes);
}

// Used when there is no unpacked package to offer. Files are written in list order, and a failed
// required file ends the call at once, leaving the files written before it in place. With an empty
// list the call still succeeds and only makes sure that the directory exists.
std::expected<StoredArtifact, ArtifactError> store_loose(const ArtifactKind& kind, const ArtifactPlace& place,
                                                         std::string_view name, const std::vector<LooseFile>& loose) {
  std::error_code ec;
  fs::create_directories(place.dir, ec);
  if (ec) return std::unexpected(ArtifactError{"create " + std::string(kind.log_field) + " dir: " + ec.message()});
  for (const auto& file : loose) {
    auto written = common::fs::write_file_atomic(place.dir / file.name, file.content);
    if (written) continue;
    if (file.required) return std::unexpected(ArtifactError{"write " + file.name + ": " + written.error().message()});
    VLOG_WARN(kArtifactLogTarget, "failed to write " + file.name,
              {{kind.log_field, name}, {"error", written.error().message()}});
  }
  VLOG_INFO(kArtifactLogTarget, "persisted " + std::string(kind.log_field) + " artifact (loose)",
            {{kind.log_field, name}, {"dir", path_text(place.dir)}});
  return StoredArtifact{.sealed = false, .dir = place.dir};
}

}  // namespace

std::expected<ArtifactPlace, std::string> plan_artifact(const ArtifactKind& kind, std::string_view slug,
                                                        std::string_view name, std::string_view version) {
  auto store = config::defaults::vexo_dir();
  if (!store) return std::unexpected("vexo_dir: " + store.error().message());
  // With an empty slug, name "notes" and an empty version, the folder is "notes" and the package
  // "1.0.0.pakt"; with slug "my-notes" and version "2.1.0" they are "my-notes" and "2.1.0.pakt".
  const std::string dir_name(slug.empty() ? name : slug);
  const std::string package_name = std::string(version.empty() ? "1.0.0" : version) + ".pakt";
  // Both parts are checked before they are joined to the store path, since a separator or ".." in
  // either could lead out of the product folder. The version is checked with its suffix attached,
  // as it will appear on disk.
  for (const auto& component : {dir_name, package_name}) {
    if (!common::is_safe_path_component(component)) {
      return std::unexpected("unsafe name: \"" + common::text::to_utf8_lossy(component) + "\" is not a plain " +
                             std::string(kind.log_field) + " file name");
    }
  }
  const fs::path dir = *store / kind.folder / dir_name;
  return ArtifactPlace{.dir = dir, .package_path = dir / package_name};
}

// Each failure comes back as text, including a signing key that cannot be obtained, and
// store_artifact treats them all as a refusal. A package therefore cannot be installed in sealed
// form while the key is unavailable.
std::expected<void, std::string> verify_package_archive(const fs::path& package_path,
                                                        pakt::SigningKeyCache& signing_keys) {
  auto signatures = required_entry(package_path, "signatures.json");
  if (!signatures) return std::unexpected(signatures.error());
  auto manifest = required_entry(package_path, "manifest.json");
  if (!manifest) return std::unexpected(manifest.error());
  std::optional<std::string> binary;
  // The first name found is used, so "app" is looked up only when there is no "binary". With
  // neither, binary stays empty and the check is told that the package has no executable.
  for (const char* candidate : {"binary", "app"}) {
    auto entry = optional_entry(package_path, candidate);
    if (!entry) return std::unexpected(entry.error());
    if (*entry) {
      binary = std::move(*entry);
      break;
    }
  }
  // The key is asked for only after the entries were read, so an archive lacking a required entry
  // fails without needing it.
  auto key = signing_keys.get_key();
  if (!key) return std::unexpected(key.error().message());
  auto checked = pakt::signing::verify_package_bytes(
      *signatures, *manifest, binary ? std::optional<std::string_view>(*binary) : std::nullopt, *key);
  if (!checked) return std::unexpected(checked.error().message());
  return {};
}

std::expected<StoredArtifact, ArtifactError> store_artifact(const comm::api::ApiClient& client,
                                                            pakt::SigningKeyCache& signing_keys,
                                                            const ArtifactKind& kind, const ArtifactPlace& place,
                                                            std::string_view location, std::string_view name,
                                                            const std::vector<LooseFile>& loose) {
  const std::string field(kind.log_field);
  std::error_code ec;
  // Must be read before create_directories, after which the directory exists in either case. The
  // cleanup of a refused package depends on it.
  const bool dir_existed = fs::exists(place.dir, ec);
  fs::create_directories(place.dir, ec);
  if (ec) return std::unexpected(ArtifactError{"create " + field + " dir: " + ec.message()});

  // The download fails before any package is written, so there is nothing to verify or remove on
  // this path.
  auto bytes = client.download_package(location);
  if (!bytes) {
    VLOG_WARN(kArtifactLogTarget, "failed to download .pakt; falling back to loose files",
              {{field, name}, {"error", bytes.error().message()}});
    return store_loose(kind, place, name, loose);
  }
  // A failed write is an ordinary error: refused stays false, and the loose files are not tried.
  if (auto written = common::fs::write_file_atomic(place.package_path, *bytes); !written) {
    return std::unexpected(ArtifactError{"write .pakt: " + written.error().message()});
  }
  VLOG_INFO(kArtifactLogTarget, "stored sealed .pakt",
            {{field, name}, {"path", path_text(place.package_path)}, {"size", std::uint64_t{bytes->size()}}});

  // Refused code leaves nothing behind that a loader could pick up, and falls back to nothing.
  if (auto verified = verify_package_archive(place.package_path, signing_keys); !verified) {
    // The result in ec is ignored, so the verification error is what the caller sees. fs::remove
    // deletes a directory only when it is empty, and a directory that was there before the call is
    // kept.
    fs::remove(place.package_path, ec);
    if (!dir_existed) fs::remove(place.dir, ec);
    // The true sets refused, which callers use to undo their database row and to report that
    // nothing was installed.
    return std::unexpected(ArtifactError{"verify .pakt: " + verified.error(), true});
  }

  // Has to stay after the verification, so that no content of a refused package is unpacked. If
  // unpacking fails, the verified package stays in place.
  auto extracted = pakt::reader::ensure_extracted(place.package_path);
  if (!extracted) {
    VLOG_WARN(kArtifactLogTarget, "failed to extract .pakt; falling back to loose files",
              {{field, name}, {"error", extracted.error().message()}});
    // The loose files go into the directory that already holds the package, and the result then
    // reports sealed as false.
    return store_loose(kind, place, name, loose);
  }
  VLOG_INFO(kArtifactLogTarget, "extracted .pakt", {{field, name}, {"dir", path_text(*extracted)}});
  return StoredArtifact{.sealed = true, .dir = *extracted};
}

}  // namespace vexo::tools
