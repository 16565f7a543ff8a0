/*
 * Converts stored cloud credential rows between their sealed and clear forms. seal and open mirror
 * each other: each passes api_key through sealed_secret and the metadata through
 * credentials_metadata with the matching transform. usable_profiles and seal_clear_rows judge a
 * row with credentials_clear while it is still as stored, open it, and hand the opened profile to
 * credentials_reseal, which writes both secrets back sealed. A failed rewrite is only logged
 * there, so it does not fail the read that triggered it.
 */
#include "auth/cloud_credentials.hpp"

#include <nlohmann/json.hpp>

#include "auth/sealed_secret.hpp"
#include "common/log.hpp"

namespace vexo::auth::cloud_credentials {

namespace {

constexpr std::string_view kCredentialsTarget = "vexo_auth::cloud_credentials";
constexpr std::string_view kRefreshMember = "refresh_token";

using Transform = std::expected<std::string, std::string> (*)(std::string_view);

// The metadata text with its refresh_token member passed through `transform`; metadata without one, or that
// is no JSON object, comes back unchanged.
std::expected<std::string, std::string> credentials_metadata(std::string_view metadata, Transform transform) {
  // Exceptions are off, so malformed text gives a discarded value to test for instead of a throw.
  auto parsed = nlohmann::json::parse(metadata, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return std::string(metadata);
  const auto member = parsed.find(kRefreshMember);
  if (member == parsed.end() || !member->is_string()) return std::string(metadata);
  auto changed = transform(member->get<std::string>());
  if (!changed) return std::unexpected(changed.error());
  *member = std::move(*changed);
  // The object is serialised anew, so spacing and key order can differ from the input text. The
  // replace handler keeps dump from throwing when the transform returned bytes that are not valid
  // UTF-8.
  return parsed.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::expected<std::string, std::string> credentials_seal_text(std::string_view secret) {
  return sealed_secret::seal(secret);
}

std::expected<std::string, std::string> credentials_open_text(std::string_view stored) {
  return sealed_secret::open(stored);
}

// Whether the row still holds a secret in the clear.
bool credentials_clear(const db::queries::AuthProfile& stored) {
  // One clear secret is enough: a row with a sealed api_key and a clear refresh_token counts as
  // clear, and the reseal then writes both.
  if (!sealed_secret::is_sealed(stored.api_key)) return true;
  if (!stored.metadata) return false;
  const auto parsed = nlohmann::json::parse(*stored.metadata, nullptr, false);
  // Must agree with what credentials_metadata leaves untouched; counting such metadata as clear
  // would have the row rewritten on every read.
  if (parsed.is_discarded() || !parsed.is_object()) return false;
  const auto member = parsed.find(kRefreshMember);
  return member != parsed.end() && member->is_string() && !sealed_secret::is_sealed(member->get<std::string>());
}

// Seals a clear row in place (already sealed values stay as they are). A failure is logged; the row keeps
// working in its clear form until the next try.
void credentials_reseal(const db::DbPool& pool, const db::queries::AuthProfile& opened) {
  auto sealed = seal(opened.api_key, opened.metadata.value_or(""));
  if (!sealed) {
    VLOG_WARN(kCredentialsTarget, "failed to seal stored cloud credentials",
              {{"profile_id", opened.id}, {"error", sealed.error()}});
    return;
  }
  // A row stored without metadata passes nullopt, so the text substituted for the seal call is not
  // handed on as if it were the row's own. The view points into sealed, which outlives the update.
  const std::optional<std::string_view> metadata =
      opened.metadata ? std::optional<std::string_view>(sealed->metadata) : std::nullopt;
  if (auto written = db::queries::update_auth_profile_secrets(pool, opened.id, sealed->api_key, metadata); !written) {
    VLOG_WARN(kCredentialsTarget, "failed to seal stored cloud credentials",
              {{"profile_id", opened.id}, {"error", written.error().message()}});
    return;
  }
  VLOG_INFO(kCredentialsTarget, "sealed stored cloud credentials", {{"profile_id", opened.id}});
}

}  // namespace

std::expected<SealedCredentials, std::string> seal(std::string_view access_token, std::string_view metadata) {
  auto api_key = sealed_secret::seal(access_token);
  if (!api_key) return std::unexpected(api_key.error());
  auto sealed_metadata = credentials_metadata(metadata, &credentials_seal_text);
  if (!sealed_metadata) return std::unexpected(sealed_metadata.error());
  return SealedCredentials{std::move(*api_key), std::move(*sealed_metadata)};
}

// Both secrets open or the call fails; the caller never gets a profile with one secret opened and
// the other still sealed.
std::expected<db::queries::AuthProfile, std::string> open(db::queries::AuthProfile stored) {
  auto api_key = sealed_secret::open(stored.api_key);
  if (!api_key) return std::unexpected(api_key.error());
  stored.api_key = std::move(*api_key);
  if (stored.metadata) {
    auto metadata = credentials_metadata(*stored.metadata, &credentials_open_text);
    if (!metadata) return std::unexpected(metadata.error());
    stored.metadata = std::move(*metadata);
  }
  return stored;
}

db::queries::QueryResult<std::vector<db::queries::AuthProfile>> usable_profiles(const db::DbPool& pool) {
  auto listed = db::queries::active_auth_profiles(pool, kCloudProvider);
  if (!listed) return std::unexpected(listed.error());
  std::vector<db::queries::AuthProfile> out;
  for (auto& stored : *listed) {
    // Both values are taken before open consumes the row: afterwards the secrets are in the clear
    // whatever was stored, and the id is still needed for the warning.
    const bool clear = credentials_clear(stored);
    const std::string id = stored.id;
    auto opened = open(std::move(stored));
    if (!opened) {
      VLOG_WARN(kCredentialsTarget, "stored cloud credentials cannot be opened; sign in again",
                {{"profile_id", id}, {"error", opened.error()}});
      continue;
    }
    // Runs before the move below, which would leave nothing to seal. The profile is returned even
    // if the rewrite fails.
    if (clear) credentials_reseal(pool, *opened);
    out.push_back(std::move(*opened));
  }
  return out;
}

void seal_clear_rows(const db::DbPool& pool) {
  auto all = db::queries::list_auth_profiles(pool);
  if (!all) return;
  for (auto& stored : *all) {
    // The listing covers other providers too, hence the filter. Rows already sealed are skipped
    // before any opening, so repeating the pass does not write them again.
    if (stored.provider != kCloudProvider || !credentials_clear(stored)) continue;
    auto opened = open(std::move(stored));
    if (opened) credentials_reseal(pool, *opened);
  }
}

}  // namespace vexo::auth::cloud_credentials
