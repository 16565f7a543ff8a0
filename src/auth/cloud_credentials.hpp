#pragma once
// The cloud credentials of the "corvanet" rows of auth_profiles kept sealed: the connection token or OAuth
// access token (api_key) and the OAuth refresh token (metadata member refresh_token). Writers seal them here;
// readers take the rows through usable_profiles, which opens them, and rewrites sealed any row it finds in the
// clear form older versions wrote.
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "db/pool.hpp"
#include "db/queries/provider_profiles.hpp"

namespace vexo::auth::cloud_credentials {

inline constexpr std::string_view kCloudProvider = "corvanet";

// The stored forms of an access token and of the metadata text (its refresh_token member sealed; metadata that
// is no JSON object stays as it is).
struct SealedCredentials {
  std::string api_key;
  std::string metadata;
};
std::expected<SealedCredentials, std::string> seal(std::string_view access_token, std::string_view metadata);

// The profile with its secrets opened; the reason when a sealed one cannot be opened (another master key).
std::expected<db::queries::AuthProfile, std::string> open(db::queries::AuthProfile stored);

// The usable cloud profiles best first (as db::queries::active_auth_profiles), their secrets opened. A clear
// row is rewritten sealed on the way; a row that cannot be opened is left out with a WARN (signing in again
// replaces it).
db::queries::QueryResult<std::vector<db::queries::AuthProfile>> usable_profiles(const db::DbPool& pool);

// Rewrites sealed every cloud row still in the clear, active or not; run once the master key is known.
void seal_clear_rows(const db::DbPool& pool);

}  // namespace vexo::auth::cloud_credentials
