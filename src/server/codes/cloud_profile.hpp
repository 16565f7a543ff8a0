#pragma once
// The installation's cloud credentials: one "corvanet" row of auth_profiles, written after every sign-in
// (OAuth callback, connection code), and the address of the cloud's web site derived from the API URL.
#include <expected>
#include <string>
#include <string_view>

#include "db/pool.hpp"

namespace vexo::server::codes {

// Updates the first usable cloud profile (deleting the other usable ones) or creates one: name = e-mail,
// api_key = access token, base_url = api_url, auth_type "oauth", metadata {owner_id, email, display_name,
// refresh_token, quorl_provider}. quorl_provider is "true" when requested or when no usable profile opted out,
// else "false", so an opt-out survives later sign-ins. Failure: the store's error text.
std::expected<void, std::string> store_profile(const db::DbPool& pool, std::string_view api_url,
                                               std::string_view owner_id, std::string_view email,
                                               std::string_view display_name, std::string_view access_token,
                                               std::string_view refresh_token, bool quorl_requested);

// The web address of the cloud: api_url with a leading "api." host label dropped and trailing "/" removed;
// a text that is no absolute URL comes back unchanged.
std::string web_base_url(std::string_view api_url);

}  // namespace vexo::server::codes
