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
#include <string>
#include <string_view>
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

// The sealed attempt first: create the directory ("create <field> dir: ..."), download, write the package
// ("write .pakt: ..."), verify it ("verify .pakt: ...", which removes the package and a directory this call
// created, with no loose fallback) and unpack it. A failed download or unpack is a WARN and the loose files are
// written instead. `name` is the product's name in every log line.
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
