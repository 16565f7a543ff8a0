#pragma once
// The release check: is a newer release than the running one published, and may this copy update itself?
#include <expected>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "updater/install_method.hpp"
#include "updater/release_server.hpp"
#include "updater/update_error.hpp"

namespace vexo::updater {

// version.json of the release server.
struct VersionManifest {
  std::string version;
  std::optional<std::string> release_url;
  std::optional<std::string> published_at;
};

// Reads version.json: an object with a string "version"; "release_url" and "published_at" are strings, null
// or absent; other members are ignored. The error describes what does not fit.
std::expected<VersionManifest, std::string> parse_manifest(std::string_view body);

struct UpdateCheck {
  bool available = false;
  std::string current_version;  // as the caller passed it
  std::string latest_version;   // as the manifest publishes it
  std::optional<std::string> release_url;
  std::optional<std::string> published_at;
  InstallMethod install_method = InstallMethod::Direct;
  bool can_auto_update = true;
};

// The check as JSON with snake_case keys (release_url and published_at left out when empty).
nlohmann::json update_check_json(const UpdateCheck& check);

// The check result for a manifest and the running version, with the given install method.
UpdateCheck evaluate_manifest(const VersionManifest& manifest, std::string_view current_version, InstallMethod method);

// Fetches <base>/version.json (User-Agent "vexo/<current_version>", 5 s) and compares. A status outside
// 200-299 fails with "version check returned <status text>", an unreadable manifest as an HTTP error.
std::expected<UpdateCheck, UpdateError> check_for_update(std::string_view current_version,
                                                         const ReleaseServer& server = release_server());

}  // namespace vexo::updater
