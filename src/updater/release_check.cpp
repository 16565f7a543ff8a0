/*
 * Asks the release server for its version manifest and turns the answer into a verdict on whether
 * a newer release exists and whether this copy may install it. check_for_update goes through
 * request, fetch, status, parsing and evaluation in that order, and the first failure ends the
 * check. Parsing and evaluation work on their arguments alone, without network or system state.
 */
#include "updater/release_check.hpp"

#include <chrono>
#include <nlohmann/json.hpp>

#include "net/http_status.hpp"
#include "updater/version.hpp"

namespace vexo::updater {

namespace {

using Json = nlohmann::json;

constexpr std::chrono::seconds kCheckTimeLimit{5};
constexpr std::size_t kManifestMaxBytes = 1 << 20;

// The result has two layers: a wrong type is an error, an absent or null member is an empty
// optional, and an empty string is still a present value. Callers have to test the outer layer
// before they use the inner one.
std::expected<std::optional<std::string>, std::string> optional_text(const Json& object, const char* name) {
  const auto found = object.find(name);
  if (found == object.end() || found->is_null()) return std::nullopt;
  if (!found->is_string()) return std::unexpected(std::string(name) + " is not a string");
  return found->get<std::string>();
}

}  // namespace

std::expected<VersionManifest, std::string> parse_manifest(std::string_view body) {
  // With exceptions off, malformed input yields a discarded value instead of a throw, so that is
  // tested before any member is looked up.
  const Json value = Json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return std::unexpected(std::string("version manifest is not valid JSON"));
  if (!value.is_object()) return std::unexpected(std::string("version manifest is not an object"));
  const auto version = value.find("version");
  if (version == value.end() || !version->is_string()) {
    return std::unexpected(std::string("version manifest has no version text"));
  }
  auto release_url = optional_text(value, "release_url");
  if (!release_url) return std::unexpected(release_url.error());
  auto published_at = optional_text(value, "published_at");
  if (!published_at) return std::unexpected(published_at.error());
  return VersionManifest{version->get<std::string>(), std::move(*release_url), std::move(*published_at)};
}

Json update_check_json(const UpdateCheck& check) {
  Json json{{"available", check.available},
            {"current_version", check.current_version},
            {"latest_version", check.latest_version},
            {"install_method", install_method_text(check.install_method)},
            {"can_auto_update", check.can_auto_update}};
  if (check.release_url) json["release_url"] = *check.release_url;
  if (check.published_at) json["published_at"] = *check.published_at;
  return json;
}

// Permission comes from the method alone, not from the comparison: a Homebrew copy with a newer
// release out reports available as true and can_auto_update as false.
UpdateCheck evaluate_manifest(const VersionManifest& manifest, std::string_view current_version, InstallMethod method) {
  return UpdateCheck{.available = is_newer_version(manifest.version, current_version),
                     .current_version = std::string(current_version),
                     .latest_version = manifest.version,
                     .release_url = manifest.release_url,
                     .published_at = manifest.published_at,
                     .install_method = method,
                     .can_auto_update = can_auto_update(method)};
}

std::expected<UpdateCheck, UpdateError> check_for_update(std::string_view current_version,
                                                         const ReleaseServer& server) {
  auto request =
      release_request(server.base_url + "/version.json", "vexo/" + std::string(current_version), kCheckTimeLimit);
  if (!request) return std::unexpected(request.error());
  auto response = net::fetch(*request, {}, kManifestMaxBytes);
  if (!response) return std::unexpected(http_failure(response.error()));
  // The status is tested before the body is parsed, so a server's error page is reported by its
  // status and not as bad JSON.
  if (!is_success_status(response->head.status)) {
    return std::unexpected(UpdateError::other("version check returned " + net::status_text(response->head.status)));
  }
  auto manifest = parse_manifest(response->body);
  if (!manifest) return std::unexpected(UpdateError::http("error decoding response body: " + manifest.error()));
  return evaluate_manifest(*manifest, current_version, detect_install_method());
}

}  // namespace vexo::updater
