/*
 * Writes the sign-in result into the stored cloud profile and derives the web site's address from
 * the API address. Storing reads the existing profiles first, because they decide both whether an
 * opt-out carries over and whether a row is updated or created.
 */
#include "server/codes/cloud_profile.hpp"

#include <nlohmann/json.hpp>

#include "auth/cloud_credentials.hpp"
#include "common/random.hpp"
#include "db/queries/provider_profiles.hpp"
#include "net/url.hpp"

namespace vexo::server::codes {

namespace {

constexpr std::string_view kCloudProvider = "corvanet";

// True when the profile's metadata is an object of texts whose quorl_provider is exactly "false".
bool opted_out(const db::queries::AuthProfile& profile) {
  if (!profile.metadata) return false;
  // Parsing without exceptions: broken metadata gives a discarded value and counts as no opt-out.
  const auto parsed = nlohmann::json::parse(*profile.metadata, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return false;
  for (const auto& [key, value] : parsed.items()) {
    if (!value.is_string()) return false;  // not an object of texts: counts as no members
  }
  const auto member = parsed.find("quorl_provider");
  // get cannot throw on a wrong type here, since the loop above has returned for any value that is
  // not a text.
  return member != parsed.end() && member->get<std::string>() == "false";
}

}  // namespace

std::expected<void, std::string> store_profile(const db::DbPool& pool, std::string_view api_url,
                                               std::string_view owner_id, std::string_view email,
                                               std::string_view display_name, std::string_view access_token,
                                               std::string_view refresh_token, bool quorl_requested) {
  auto listed = auth::cloud_credentials::usable_profiles(pool);
  // A failed listing is treated as no profiles, which leads to a new row below.
  const std::vector<db::queries::AuthProfile> profiles =
      listed ? std::move(*listed) : std::vector<db::queries::AuthProfile>{};
  bool gateway = quorl_requested;
  // With no profiles none_of is true, so a first sign-in gets "true". One opted-out profile is
  // enough for "false", unless the caller asked for the provider.
  if (!gateway) gateway = std::none_of(profiles.begin(), profiles.end(), opted_out);
  // The flag is written as a text, not a boolean, because opted_out ignores an object with any
  // other kind of value. Invalid UTF-8 is replaced when this is dumped, where the default would
  // throw.
  const nlohmann::json metadata = {{"owner_id", owner_id},
                                   {"email", email},
                                   {"display_name", display_name},
                                   {"refresh_token", refresh_token},
                                   {"quorl_provider", gateway ? "true" : "false"}};
  // The tokens are stored sealed: a copy of the database alone gives nobody the cloud account.
  auto sealed = auth::cloud_credentials::seal(access_token,
                                              metadata.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  if (!sealed) return std::unexpected("seal credentials: " + sealed.error());

  if (!profiles.empty()) {
    auto updated = db::queries::update_auth_profile(pool, profiles.front().id, email, sealed->api_key, std::nullopt,
                                                    api_url, 0, "oauth", sealed->metadata);
    if (!updated) return std::unexpected(updated.error().message());
    // The surplus rows go only after the update has succeeded. A failed delete is ignored and the
    // sign-in still counts as stored.
    for (std::size_t i = 1; i < profiles.size(); ++i) (void)db::queries::delete_auth_profile(pool, profiles[i].id);
    return {};
  }
  auto created = db::queries::create_auth_profile(pool, common::random::uuid_v4(), email, kCloudProvider,
                                                  sealed->api_key, std::nullopt, api_url, 0, "oauth", sealed->metadata);
  if (!created) return std::unexpected(created.error().message());
  return {};
}

std::string web_base_url(std::string_view api_url) {
  const auto parts = net::parse_url(api_url);
  if (!parts) return std::string(api_url);
  std::string out(api_url);
  if (parts->host.size() >= 4 && parts->host.starts_with("api.") && !parts->host_is_ipv6) {
    // The host as written sits right after "scheme://" and any user information.
    const std::size_t after_scheme = out.find("://");
    // The search starts past the scheme: with "https" the "://" sits at 5, so it begins at 8.
    const std::size_t at =
        after_scheme == std::string::npos ? std::string::npos : out.find(parts->host, after_scheme + 3);
    // Four characters are the length of "api.". A host that is nothing but "api." is kept, as
    // cutting it would leave no host.
    if (at != std::string::npos && parts->host.size() > 4) out.erase(at, 4);
  }
  while (!out.empty() && out.back() == '/') out.pop_back();
  return out;
}

}  // namespace vexo::server::codes
