#pragma once
// The one routine that stores a product from the cloud catalogue (a skill, a role or a workflow) on disk: the
// sealed package, checked against the cloud's signing key before it is unpacked beside itself, or, when the
// package cannot be downloaded or unpacked, the product's loose files.
//
// The signatures of a package's signatures.json cover its manifest.json and its executable (when it has one) and
// nothing else: no signature covers SKILL.md, ROLE.md, WORKFLOW.md or scripts, so their integrity rests on the
// TLS download from the configured cloud.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "comm/api/api_client.hpp"
#include "pakt/signing_key_cache.hpp"

namespace vexo::tools {

// The log target of storing products.
inline constexpr std::string_view kArtifactLogTarget = "vexo_tools";

// What kind of product is stored: its folder below the store directory and the log field naming it.
struct ArtifactKind {
  std::string_view folder;     // "skills", "roles", "workflows"
  std::string_view log_field;  // "skill", "role", "workflow"
};
inline constexpr ArtifactKind kSkillArtifact{"skills", "skill"};
inline constexpr ArtifactKind kRoleArtifact{"roles", "role"};
inline constexpr ArtifactKind kWorkflowArtifact{"workflows", "workflow"};

// Where a product goes: <vexo>/<folder>/<slug, else name> and, inside it, <version, else "1.0.0">.pakt.
struct ArtifactPlace {
  std::filesystem::path dir;
  std::filesystem::path package_path;
};

// Resolves the store directory ("vexo_dir: ...") and refuses a directory or package name that is not one safe
// path component ("unsafe name: ..."), before anything is written.
std::expected<ArtifactPlace, std::string> plan_artifact(const ArtifactKind& kind, std::string_view slug,
                                                        std::string_view name, std::string_view version);

// One file of the loose form, written whole in list order.
struct LooseFile {
  std::string name;
  std::string content;
  bool required = false;  // a failed write ends the call ("write <name>: ..."); otherwise it is a WARN
};

struct StoredArtifact {
  bool sealed = false;
  std::filesystem::path dir;  // the unpacked package directory, or the store directory of the loose form
};

struct ArtifactError {
  std::string text;
  bool refused = false;  // the package failed its signature check: nothing was installed
};

// A downloaded package that passed its signature check, kept in a private temporary file beside the store
// directory until it is placed; dropped unplaced, the file goes.
class CheckedPackage {
 public:
  explicit CheckedPackage(std::filesystem::path file) : file_(std::move(file)) {}
  ~CheckedPackage();
  CheckedPackage(CheckedPackage&& other) noexcept : file_(std::exchange(other.file_, {})) {}
  CheckedPackage& operator=(CheckedPackage&&) = delete;
  CheckedPackage(const CheckedPackage&) = delete;
  CheckedPackage& operator=(const CheckedPackage&) = delete;

  const std::filesystem::path& file() const { return file_; }
  // Gives the file up to its new owner (after it was renamed into place).
  void release() { file_.clear(); }

 private:
  std::filesystem::path file_;
};

// The sealed attempt's first half, before anything of the store changes: downloads the package into a private
// temporary file ("write .pakt: ...") and checks it ("verify .pakt: ...", refused: the file goes and nothing
// was installed, an older package of the same product included). Nothing when the download fails (a WARN: the
// loose files follow).
std::expected<std::optional<CheckedPackage>, ArtifactError> fetch_checked_package(
    const comm::api::ApiClient& client, pakt::SigningKeyCache& signing_keys, const ArtifactKind& kind,
    const ArtifactPlace& place, std::string_view location, std::string_view name);

// The second half: creates the directory ("create <field> dir: ..."), renames the checked package into place
// ("write .pakt: ...") and unpacks it; without a package, or when unpacking fails (a WARN), the loose files are
// written instead.
std::expected<StoredArtifact, ArtifactError> place_artifact(const ArtifactKind& kind, const ArtifactPlace& place,
                                                            std::string_view name,
                                                            std::optional<CheckedPackage> package,
                                                            const std::vector<LooseFile>& loose);

// Both halves in a row. `name` is the product's name in every log line.
std::expected<StoredArtifact, ArtifactError> store_artifact(const comm::api::ApiClient& client,
                                                            pakt::SigningKeyCache& signing_keys,
                                                            const ArtifactKind& kind, const ArtifactPlace& place,
                                                            std::string_view location, std::string_view name,
                                                            const std::vector<LooseFile>& loose);

// Checks a downloaded package against the signing key: signatures.json, manifest.json and the executable
// ("binary" or "app") when the package has one, read from the archive without unpacking it.
std::expected<void, std::string> verify_package_archive(const std::filesystem::path& package_path,
                                                        pakt::SigningKeyCache& signing_keys);

}  // namespace vexo::tools
