#pragma once
// The store routes: the cloud catalogue read through this installation's cloud connection, installs and
// uninstalls asked of the cloud, reviews and feedback. Every call builds the cloud client anew (its error
// answered unchanged: "no bot_id configured", "not connected to Corvanet"), makes one cloud request with every
// id as one encoded path segment, and answers a failure as 500 with the route's prefix ("get_media: ...").
// Nothing is stored or cached locally; the install routes install nothing on this machine.
#include <string_view>

#include "server/handlers/common/request.hpp"
#include "server/http/api_handler.hpp"

namespace vexo::server::handlers::store {

// Catalogue lists; the query is read first (400 "Failed to deserialize query string: ...").
middleware::Answer list_apps(const AppState& state, std::string_view raw_query);
middleware::Answer list_skills(const AppState& state, std::string_view raw_query);
middleware::Answer list_workflows(const AppState& state, std::string_view raw_query);
// The cloud's JSON with "installed": true on the entries of "skills" found on this machine.
middleware::Answer list_products(const AppState& state, std::string_view raw_query);

// Catalogue pages passed through as the cloud sent them (keys sorted).
middleware::Answer list_top_skills(const AppState& state, std::string_view raw_query);
middleware::Answer get_featured(const AppState& state, std::string_view raw_query);
middleware::Answer list_categories(const AppState& state);
middleware::Answer get_screenshots(const AppState& state, std::string_view type);
middleware::Answer get_similar(const AppState& state, std::string_view id);
middleware::Answer get_media(const AppState& state, std::string_view id);
// The product record, marked "installed" when found on this machine.
middleware::Answer get_product(const AppState& state, std::string_view id);

// The cloud's redeem record for this bot; nothing is installed locally.
middleware::Answer install_product(const AppState& state, std::string_view id);
middleware::Answer install_skill(const AppState& state, std::string_view id);
// {"success": true} once the cloud removed the skill from this bot; local files stay.
middleware::Answer uninstall_skill(const AppState& state, std::string_view id);

middleware::Answer get_product_reviews(const AppState& state, std::string_view id, std::string_view raw_query);
middleware::Answer get_feedback(const AppState& state, std::string_view id, std::string_view raw_query);
// The JSON body (415 / 400 from the shared reader) forwarded with sorted keys; the cloud's answer passed through.
middleware::Answer submit_review(const AppState& state, std::string_view id, const RequestBody& body);
middleware::Answer submit_feedback(const AppState& state, std::string_view id, const RequestBody& body);

// Registers the 18 handlers under "server::handlers::store::<name>".
void add_routes(ApiHandlers& table);

}  // namespace vexo::server::handlers::store
