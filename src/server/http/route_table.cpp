/*
 * Holds the server's route tables as compile-time constants: the API routes with their group,
 * guard, subsystem, handler and JSON body, and the routes outside the API. The member arrays feed
 * route_record, which builds the body descriptions; the route helpers then combine a description
 * with a fixed guard, and the tables list the results. Other code reaches the tables through
 * api_routes and outer_routes. The request gate acts on the guard and on a few of the paths, so an
 * edit to a table entry changes what a request must pass. The method functions at the end convert
 * between method text and enumerators.
 */
#include "server/http/route_table.hpp"

#include <array>

namespace vexo::server {

namespace {

using M = Method;
using S = Subsystem;
using K = JsonKind;

// The typed records that sign-in, the password change, the message edit, the cloud connection, billing and the
// dependency approval read; every other route with a JSON body takes any JSON value and reads it member by member.
constexpr BodyMember kEmailPassword[] = {{"email", K::String}, {"password", K::String}};
// Holds the two members of a login plus the name. It is a separate array, so a member added to the
// login record does not appear here by itself.
constexpr BodyMember kRegister[] = {{"email", K::String}, {"password", K::String}, {"name", K::String}};
// The member names are the JSON keys and are spelled in camel case, unlike some of the path
// parameters further down, such as {chat_id}.
constexpr BodyMember kRefresh[] = {{"refreshToken", K::String}};
// Shared by the forgotten-password and the resend-verification records, so a member added here
// changes both requests.
constexpr BodyMember kEmail[] = {{"email", K::String}};
// The token here is a member of the body and has nothing to do with the Authorization header; the
// reset route is limited by rate and asks for no bearer token.
constexpr BodyMember kReset[] = {{"token", K::String}, {"password", K::String}};
// Has the same "token" member as the reset record but no password, as verifying an address sets
// none.
constexpr BodyMember kToken[] = {{"token", K::String}};
// Neither member names the account. The route needs a bearer token, so the account to change comes
// from the verified caller and not from the body.
constexpr BodyMember kChangePassword[] = {{"currentPassword", K::String}, {"newPassword", K::String}};
// Holds the new text alone; which message to edit is given by {id} in the path.
constexpr BodyMember kContent[] = {{"content", K::String}};
// This code is read by the cloud connect route. The install codes of "/codes" go through a
// different route, which takes any JSON.
constexpr BodyMember kCode[] = {{"code", K::String}};
// Names a price and nothing else. The amount is not part of the described body, so it is not
// something the request states.
constexpr BodyMember kCheckout[] = {{"priceId", K::String}};
// Cancelling names its subscription in the body, while the billing portal route next to it in the
// table describes no body at all.
constexpr BodyMember kCancel[] = {{"subscriptionId", K::String}};
// The one member in these records that is not a string. The description stops at the array: it
// says nothing about the type of the elements, so checking them is left to whoever reads the body.
constexpr BodyMember kApproveDeps[] = {{"deps", K::Array}};

// Takes the array by reference so that its length N stays part of the type. A plain pointer to the
// members has lost the count and does not compile here, so a record cannot be built with a wrong
// number of members: kRegister gives N = 3, kEmail gives N = 1.
template <std::size_t N>
constexpr JsonBody route_record(std::string_view name, const BodyMember (&members)[N]) {
  // The three values follow the field order of JsonBody, the same order that kBodyAnyJson uses
  // with an empty name and no members.
  return {BodyForm::Record, name, members};
}

// The routes store the address of this object, so it must live at namespace scope: a constexpr
// table can hold a pointer only to an object with static storage. The same holds for each body
// constant below, and none of them can become a local of a helper.
constexpr JsonBody kBodyLogin = route_record("LoginRequest", kEmailPassword);
// Used by the one sign-in route that also accepts a bearer token. That route is written out in the
// table, because route_public sets a guard without the optional token.
constexpr JsonBody kBodyRegister = route_record("RegisterRequest", kRegister);
// The gate does not look at the Authorization header on this route, so a client whose access token
// has run out can still send its refresh token, even with the old header attached.
constexpr JsonBody kBodyRefresh = route_record("RefreshTokenRequest", kRefresh);
// Has the same member as kBodyResend but its own record name, so the two requests stay distinct
// and can grow apart without touching each other's routes.
constexpr JsonBody kBodyForgot = route_record("ForgotPasswordRequest", kEmail);
// Carries both the proof and the new password, so the reset is a single request and needs no
// signed-in state between two steps.
constexpr JsonBody kBodyReset = route_record("ResetPasswordRequest", kReset);
// The token travels in the body of a POST, not in the path or the query string.
constexpr JsonBody kBodyVerify = route_record("VerifyEmailRequest", kToken);
// Sent by someone who is not signed in, so the address has to come in the body; there are no
// claims to take it from.
constexpr JsonBody kBodyResend = route_record("ResendVerificationRequest", kEmail);
// The only typed record among the routes made by route_user; the profile update of "/user/me"
// takes any JSON, and the others have no body description.
constexpr JsonBody kBodyChangePassword = route_record("ChangePasswordRequest", kChangePassword);
// The only typed record among the chat routes. Creating a chat, updating one and sending a message
// all take any JSON value instead.
constexpr JsonBody kBodyEditMessage = route_record("EditMessageBody", kContent);
// Unlike the sign-in records above, this one and those below it belong to routes made by
// route_other, so the gate has verified a bearer token before the body matters.
constexpr JsonBody kBodyConnect = route_record("ConnectRequest", kCode);
// Together with kBodyCancel this covers the billing routes that describe a body; the remaining
// billing routes pass none and keep the null default.
constexpr JsonBody kBodyCheckout = route_record("CheckoutRequest", kCheckout);
// Cancelling is a POST with a body and not a DELETE, which fits route_reads_body: that function
// reports no body for DELETE.
constexpr JsonBody kBodyCancel = route_record("CancelRequest", kCancel);
// Belongs to the single route of the Dependencies subsystem.
constexpr JsonBody kBodyApproveDeps = route_record("ApproveRequest", kApproveDeps);
// Any JSON document: the handler takes each member only when it has the type it wants, or passes the document on.
constexpr JsonBody kBodyAnyJson{BodyForm::AnyJson, {}, {}};

// The seven sign-in routes: no token yet, so they are rate-limited instead.
constexpr ApiRoute route_public(std::string_view path, std::string_view handler, const JsonBody* body) {
  // The method, guard and subsystem are fixed, and body has no default, so each caller has to say
  // which record it reads. The guard draws on the one limiter of the gate, which these routes
  // share with the first-account route: with its default of 10 requests in 60 seconds, six logins
  // and four refreshes from one address use up the window, and the next request to any of these
  // routes gets 429.
  return {M::Post, path, RouteGroup::Public, Guard::RateLimit, S::Account, handler, body};
}
// Routes whose handlers act for the signed-in user and read the verified caller.
constexpr ApiRoute route_user(M method, std::string_view path, std::string_view handler,
                              const JsonBody* body = nullptr) {
  // The guard is the same as in route_other; what differs is the group and the fixed Account
  // subsystem. A null body means that no JSON body is described, even for a PUT such as
  // "/notifications/{id}/read".
  return {method, path, RouteGroup::User, Guard::Bearer, S::Account, handler, body};
}
// Every other route: anything that can read or change local data needs the bearer token too.
constexpr ApiRoute route_other(M method, std::string_view path, S subsystem, std::string_view handler,
                               const JsonBody* body = nullptr) {
  // The guard is not a parameter, so a route added through this helper asks for a token by
  // default. A route that is open or only rate-limited has to be written out as a full entry in
  // the table, where its guard is in plain sight.
  return {method, path, RouteGroup::Other, Guard::Bearer, subsystem, handler, body};
}

// The length is deduced, so a route is added by adding an entry. Some patterns overlap and are not
// sorted: "/roles/{id}" stands before "/roles/active", and both fit the path "/roles/active". The
// table therefore works only with matching that prefers literal segments to placeholders, not with
// the first hit in table order. Handlers are named by text, so a misspelled name still compiles.
// Two paths may share one handler, as "/integrations/registry" and "/mcp/servers" do. The request
// gate looks for "/agent/ws" by its exact text.
constexpr auto kApiRoutes = std::to_array<ApiRoute>({
    // Sign-in
    route_public("/auth/login", "handlers::auth::login", &kBodyLogin),
    {M::Post, "/auth/register", RouteGroup::Public, Guard::RateLimitOptionalBearer, S::Account,
     "handlers::auth::register", &kBodyRegister},
    route_public("/auth/refresh", "handlers::auth::refresh", &kBodyRefresh),
    route_public("/auth/forgot", "handlers::auth::forgot_password", &kBodyForgot),
    route_public("/auth/reset", "handlers::auth::reset_password", &kBodyReset),
    route_public("/auth/verify", "handlers::auth::verify_email", &kBodyVerify),
    route_public("/auth/resend", "handlers::auth::resend_verification", &kBodyResend),
    // The sign-in page asks whether setup is still needed before anyone holds a token.
    {M::Get, "/auth/config", RouteGroup::Other, Guard::None, S::Account, "handlers::auth::auth_config", nullptr},
    // First-run setup
    route_other(M::Get, "/setup/status", S::Account, "handlers::setup::setup_status"),
    // The first account is made before anyone holds a token; afterwards its handler needs the caller's.
    {M::Post, "/setup/admin", RouteGroup::Other, Guard::RateLimitOptionalBearer, S::Account,
     "handlers::setup::create_admin", &kBodyAnyJson},
    route_other(M::Post, "/setup/complete", S::Account, "handlers::setup::complete_setup"),
    route_other(M::Get, "/setup/personality", S::Account, "handlers::setup::get_personality"),
    route_other(M::Put, "/setup/personality", S::Account, "handlers::setup::update_personality", &kBodyAnyJson),
    // Chats
    route_other(M::Get, "/chats", S::Chat, "chats::list_chats"),
    route_other(M::Post, "/chats", S::Chat, "chats::create_chat", &kBodyAnyJson),
    route_other(M::Get, "/chats/days", S::Chat, "chats::list_days"),
    route_other(M::Get, "/chats/history/{day}", S::Chat, "chats::history_for_day"),
    route_other(M::Get, "/chats/companion", S::Chat, "chats::companion_chat"),
    route_other(M::Get, "/chats/search", S::Chat, "chats::search_messages"),
    route_other(M::Post, "/chats/message", S::Chat, "chats::send_message", &kBodyAnyJson),
    route_other(M::Get, "/chats/{id}", S::Chat, "chats::get_chat"),
    route_other(M::Put, "/chats/{id}", S::Chat, "chats::update_chat", &kBodyAnyJson),
    route_other(M::Delete, "/chats/{id}", S::Chat, "chats::delete_chat"),
    route_other(M::Get, "/chats/{id}/messages", S::Chat, "chats::list_messages"),
    route_other(M::Get, "/chats/{chat_id}/tool-output/{tool_call_id}", S::Chat, "chats::tool_output"),
    route_other(M::Post, "/chats/messages/{id}/edit", S::Chat, "chats::edit_message", &kBodyEditMessage),
    // Agent sessions, settings, profile, heartbeat, lanes, advisors, channels
    route_other(M::Get, "/agent/sessions", S::AgentSettings, "handlers::agent::list_sessions"),
    route_other(M::Delete, "/agent/sessions/{id}", S::AgentSettings, "handlers::agent::delete_session"),
    route_other(M::Get, "/agent/sessions/{id}/messages", S::AgentSettings, "handlers::agent::session_messages"),
    route_other(M::Get, "/agent/settings", S::AgentSettings, "handlers::agent::get_settings"),
    route_other(M::Put, "/agent/settings", S::AgentSettings, "handlers::agent::update_settings", &kBodyAnyJson),
    route_other(M::Get, "/agent/profile", S::AgentSettings, "handlers::agent::get_profile"),
    route_other(M::Put, "/agent/profile", S::AgentSettings, "handlers::agent::update_profile", &kBodyAnyJson),
    route_other(M::Get, "/agent/status", S::AgentSettings, "handlers::agent::status"),
    route_other(M::Get, "/agent/system-info", S::AgentSettings, "handlers::agent::system_info"),
    route_other(M::Get, "/agent/personality-presets", S::AgentSettings, "handlers::agent::personality_presets"),
    route_other(M::Get, "/agent/heartbeat", S::AgentSettings, "handlers::agent::get_heartbeat"),
    route_other(M::Put, "/agent/heartbeat", S::AgentSettings, "handlers::agent::update_heartbeat", &kBodyAnyJson),
    route_other(M::Get, "/agent/lanes", S::AgentSettings, "handlers::agent::list_lanes"),
    route_other(M::Get, "/agent/advisors", S::AgentSettings, "handlers::agent::list_advisors"),
    route_other(M::Post, "/agent/advisors", S::AgentSettings, "handlers::agent::create_advisor", &kBodyAnyJson),
    route_other(M::Get, "/agent/advisors/{name}", S::AgentSettings, "handlers::agent::get_advisor"),
    route_other(M::Put, "/agent/advisors/{name}", S::AgentSettings, "handlers::agent::update_advisor", &kBodyAnyJson),
    route_other(M::Delete, "/agent/advisors/{name}", S::AgentSettings, "handlers::agent::delete_advisor"),
    route_other(M::Get, "/agent/channels/{channelId}/messages", S::AgentSettings, "handlers::agent::channel_messages"),
    route_other(M::Post, "/agent/channels/{channelId}/send", S::AgentSettings, "handlers::agent::channel_send",
                &kBodyAnyJson),
    route_other(M::Get, "/agent/ws", S::Chat, "ws::agent_ws"),
    // Memories
    route_other(M::Get, "/memories", S::Account, "handlers::memory::list_memories"),
    route_other(M::Get, "/memories/search", S::Account, "handlers::memory::search_memories"),
    route_other(M::Get, "/memories/stats", S::Account, "handlers::memory::memory_stats"),
    route_other(M::Get, "/memories/{id}", S::Account, "handlers::memory::get_memory"),
    route_other(M::Put, "/memories/{id}", S::Account, "handlers::memory::update_memory", &kBodyAnyJson),
    route_other(M::Delete, "/memories/{id}", S::Account, "handlers::memory::delete_memory"),
    // Provider profiles
    route_other(M::Get, "/providers", S::AgentSettings, "handlers::provider::list_providers"),
    route_other(M::Post, "/providers", S::AgentSettings, "handlers::provider::create_provider", &kBodyAnyJson),
    route_other(M::Get, "/providers/{id}", S::AgentSettings, "handlers::provider::get_provider"),
    route_other(M::Put, "/providers/{id}", S::AgentSettings, "handlers::provider::update_provider", &kBodyAnyJson),
    route_other(M::Delete, "/providers/{id}", S::AgentSettings, "handlers::provider::delete_provider"),
    route_other(M::Post, "/providers/{id}/test", S::AgentSettings, "handlers::provider::test_provider"),
    // Model catalogue and routing
    route_other(M::Get, "/models", S::AgentSettings, "handlers::provider::list_models"),
    route_other(M::Put, "/models/config", S::AgentSettings, "handlers::provider::update_models_config", &kBodyAnyJson),
    route_other(M::Put, "/models/task-routing", S::AgentSettings, "handlers::provider::update_task_routing",
                &kBodyAnyJson),
    route_other(M::Put, "/models/cli/{cliId}", S::AgentSettings, "handlers::provider::update_cli_provider",
                &kBodyAnyJson),
    route_other(M::Put, "/models/{provider}/{modelId}", S::AgentSettings, "handlers::provider::update_model",
                &kBodyAnyJson),
    route_other(M::Get, "/local-models/status", S::AgentSettings, "handlers::provider::local_models_status"),
    // Skills
    route_other(M::Get, "/extensions", S::Skills, "handlers::skills::list_extensions"),
    route_other(M::Post, "/skills", S::Skills, "handlers::skills::create_skill", &kBodyAnyJson),
    route_other(M::Get, "/skills/{name}", S::Skills, "handlers::skills::get_skill"),
    route_other(M::Put, "/skills/{name}", S::Skills, "handlers::skills::update_skill", &kBodyAnyJson),
    route_other(M::Delete, "/skills/{name}", S::Skills, "handlers::skills::delete_skill"),
    route_other(M::Get, "/skills/{name}/content", S::Skills, "handlers::skills::get_skill_content"),
    route_other(M::Post, "/skills/{name}/toggle", S::Skills, "handlers::skills::toggle_skill"),
    // Scheduled tasks
    route_other(M::Get, "/tasks", S::Account, "handlers::tasks::list_tasks"),
    route_other(M::Post, "/tasks", S::Account, "handlers::tasks::create_task", &kBodyAnyJson),
    route_other(M::Get, "/tasks/{name}", S::Account, "handlers::tasks::get_task"),
    route_other(M::Put, "/tasks/{name}", S::Account, "handlers::tasks::update_task", &kBodyAnyJson),
    route_other(M::Delete, "/tasks/{name}", S::Account, "handlers::tasks::delete_task"),
    route_other(M::Post, "/tasks/{name}/toggle", S::Account, "handlers::tasks::toggle_task"),
    route_other(M::Post, "/tasks/{name}/run", S::Account, "handlers::tasks::run_task"),
    route_other(M::Get, "/tasks/{name}/history", S::Account, "handlers::tasks::task_history"),
    // MCP integrations
    route_other(M::Get, "/integrations", S::Integrations, "handlers::integrations::list_integrations"),
    route_other(M::Post, "/integrations", S::Integrations, "handlers::integrations::create_integration", &kBodyAnyJson),
    route_other(M::Get, "/integrations/registry", S::Integrations, "handlers::integrations::mcp_registry"),
    route_other(M::Get, "/mcp/servers", S::Integrations, "handlers::integrations::mcp_registry"),
    route_other(M::Get, "/integrations/tools", S::Integrations, "handlers::integrations::list_integration_tools"),
    route_other(M::Get, "/integrations/{id}", S::Integrations, "handlers::integrations::get_integration"),
    route_other(M::Put, "/integrations/{id}", S::Integrations, "handlers::integrations::update_integration",
                &kBodyAnyJson),
    route_other(M::Delete, "/integrations/{id}", S::Integrations, "handlers::integrations::delete_integration"),
    route_other(M::Post, "/integrations/{id}/test", S::Integrations, "handlers::integrations::test_integration"),
    route_other(M::Post, "/integrations/{id}/connect", S::Integrations, "handlers::integrations::connect_integration"),
    route_other(M::Get, "/integrations/{id}/oauth-url", S::Integrations, "handlers::integrations::oauth_url"),
    // The provider's browser redirect carries no token; its handler accepts it only with a state value that
    // this server issued.
    {M::Get, "/integrations/oauth/callback", RouteGroup::Other, Guard::None, S::Integrations,
     "handlers::integrations::oauth_callback", nullptr},
    // Updates
    route_other(M::Get, "/update/check", S::AgentSettings, "handlers::agent::check_update"),
    route_other(M::Post, "/update/apply", S::AgentSettings, "handlers::agent::apply_update"),
    // Local files
    route_other(M::Post, "/files/browse", S::Account, "handlers::files::browse", &kBodyAnyJson),
    route_other(M::Post, "/files/pick", S::Account, "handlers::files::pick_files"),
    route_other(M::Get, "/files/{*path}", S::Account, "handlers::files::serve_file"),
    // Cloud account and billing
    route_other(M::Get, "/corvanet/oauth/start", S::Cloud, "server::handlers::corvanet::oauth_start"),
    route_other(M::Get, "/corvanet/oauth/status", S::Cloud, "server::handlers::corvanet::oauth_status"),
    route_other(M::Get, "/corvanet/account", S::Cloud, "server::handlers::corvanet::account"),
    route_other(M::Delete, "/corvanet/account", S::Cloud, "server::handlers::corvanet::disconnect_account"),
    route_other(M::Get, "/corvanet/status", S::Cloud, "server::handlers::corvanet::status"),
    route_other(M::Get, "/corvanet/quorl/usage", S::Cloud, "server::handlers::corvanet::quorl_usage"),
    route_other(M::Get, "/corvanet/open", S::Cloud, "server::handlers::corvanet::open"),
    route_other(M::Post, "/corvanet/connect", S::Cloud, "server::handlers::corvanet::connect", &kBodyConnect),
    route_other(M::Get, "/corvanet/billing/prices", S::Cloud, "server::handlers::corvanet::billing_prices"),
    route_other(M::Get, "/corvanet/billing/subscription", S::Cloud, "server::handlers::corvanet::billing_subscription"),
    route_other(M::Post, "/corvanet/billing/checkout", S::Cloud, "server::handlers::corvanet::billing_checkout",
                &kBodyCheckout),
    route_other(M::Post, "/corvanet/billing/portal", S::Cloud, "server::handlers::corvanet::billing_portal"),
    route_other(M::Post, "/corvanet/billing/cancel", S::Cloud, "server::handlers::corvanet::billing_cancel",
                &kBodyCancel),
    route_other(M::Get, "/corvanet/billing/invoices", S::Cloud, "server::handlers::corvanet::billing_invoices"),
    route_other(M::Get, "/corvanet/billing/payment-methods", S::Cloud,
                "server::handlers::corvanet::billing_payment_methods"),
    // Workflows
    route_other(M::Get, "/workflows", S::RolesWorkflows, "server::handlers::workflows::list"),
    route_other(M::Post, "/workflows", S::RolesWorkflows, "server::handlers::workflows::install", &kBodyAnyJson),
    route_other(M::Get, "/workflows/{id}", S::RolesWorkflows, "server::handlers::workflows::get"),
    route_other(M::Put, "/workflows/{id}", S::RolesWorkflows, "server::handlers::workflows::update", &kBodyAnyJson),
    route_other(M::Delete, "/workflows/{id}", S::RolesWorkflows, "server::handlers::workflows::delete"),
    route_other(M::Post, "/workflows/{id}/toggle", S::RolesWorkflows, "server::handlers::workflows::toggle"),
    route_other(M::Post, "/workflows/{id}/run", S::RolesWorkflows, "server::handlers::workflows::run"),
    route_other(M::Get, "/workflows/{id}/runs", S::RolesWorkflows, "server::handlers::workflows::list_runs"),
    route_other(M::Get, "/workflows/{id}/runs/{runId}", S::RolesWorkflows, "server::handlers::workflows::get_run"),
    route_other(M::Post, "/workflows/{id}/runs/{runId}/cancel", S::RolesWorkflows,
                "server::handlers::workflows::cancel_run"),
    route_other(M::Get, "/workflows/{id}/bindings", S::RolesWorkflows, "server::handlers::workflows::get_bindings"),
    route_other(M::Put, "/workflows/{id}/bindings", S::RolesWorkflows, "server::handlers::workflows::put_bindings",
                &kBodyAnyJson),
    // Roles and workflow bindings
    route_other(M::Get, "/roles", S::RolesWorkflows, "server::handlers::roles::list"),
    route_other(M::Post, "/roles", S::RolesWorkflows, "server::handlers::roles::create", &kBodyAnyJson),
    route_other(M::Get, "/roles/{id}", S::RolesWorkflows, "server::handlers::roles::get"),
    route_other(M::Put, "/roles/{id}", S::RolesWorkflows, "server::handlers::roles::update", &kBodyAnyJson),
    route_other(M::Delete, "/roles/{id}", S::RolesWorkflows, "server::handlers::roles::delete"),
    route_other(M::Post, "/roles/{id}/toggle", S::RolesWorkflows, "server::handlers::roles::toggle"),
    route_other(M::Post, "/roles/{id}/install-deps", S::RolesWorkflows, "server::handlers::roles::install_deps"),
    route_other(M::Get, "/roles/active", S::RolesWorkflows, "server::handlers::roles::list_active"),
    route_other(M::Get, "/roles/event-sources", S::RolesWorkflows, "server::handlers::roles::event_sources"),
    route_other(M::Post, "/roles/{id}/activate", S::RolesWorkflows, "server::handlers::roles::activate"),
    route_other(M::Post, "/roles/{id}/deactivate", S::RolesWorkflows, "server::handlers::roles::deactivate"),
    route_other(M::Post, "/roles/{id}/duplicate", S::RolesWorkflows, "server::handlers::roles::duplicate"),
    route_other(M::Post, "/roles/{id}/chat", S::RolesWorkflows, "server::handlers::roles::chat", &kBodyAnyJson),
    route_other(M::Get, "/roles/{id}/workflows", S::RolesWorkflows, "server::handlers::roles::list_bindings"),
    route_other(M::Post, "/roles/{id}/workflows", S::RolesWorkflows, "server::handlers::roles::create_binding",
                &kBodyAnyJson),
    route_other(M::Put, "/roles/{id}/workflows/{binding_name}", S::RolesWorkflows,
                "server::handlers::roles::update_binding", &kBodyAnyJson),
    route_other(M::Delete, "/roles/{id}/workflows/{binding_name}", S::RolesWorkflows,
                "server::handlers::roles::delete_binding"),
    route_other(M::Post, "/roles/{id}/workflows/{binding_name}/toggle", S::RolesWorkflows,
                "server::handlers::roles::toggle_binding"),
    // Store and install codes
    route_other(M::Get, "/store/apps", S::Store, "server::handlers::store::list_apps"),
    route_other(M::Get, "/store/skills", S::Store, "server::handlers::store::list_skills"),
    route_other(M::Post, "/store/skills/{id}/install", S::Store, "server::handlers::store::install_skill"),
    route_other(M::Delete, "/store/skills/{id}/install", S::Store, "server::handlers::store::uninstall_skill"),
    route_other(M::Get, "/store/workflows", S::Store, "server::handlers::store::list_workflows"),
    route_other(M::Get, "/store/products", S::Store, "server::handlers::store::list_products"),
    route_other(M::Get, "/store/products/top", S::Store, "server::handlers::store::list_top_skills"),
    route_other(M::Get, "/store/featured", S::Store, "server::handlers::store::get_featured"),
    route_other(M::Get, "/store/categories", S::Store, "server::handlers::store::list_categories"),
    route_other(M::Get, "/store/screenshots/{type}", S::Store, "server::handlers::store::get_screenshots"),
    route_other(M::Get, "/store/products/{id}", S::Store, "server::handlers::store::get_product"),
    route_other(M::Get, "/store/products/{id}/reviews", S::Store, "server::handlers::store::get_product_reviews"),
    route_other(M::Post, "/store/products/{id}/reviews", S::Store, "server::handlers::store::submit_review",
                &kBodyAnyJson),
    route_other(M::Get, "/store/products/{id}/similar", S::Store, "server::handlers::store::get_similar"),
    route_other(M::Get, "/store/products/{id}/media", S::Store, "server::handlers::store::get_media"),
    route_other(M::Get, "/store/products/{id}/feedback", S::Store, "server::handlers::store::get_feedback"),
    route_other(M::Post, "/store/products/{id}/feedback", S::Store, "server::handlers::store::submit_feedback",
                &kBodyAnyJson),
    route_other(M::Post, "/store/products/{id}/install", S::Store, "server::handlers::store::install_product"),
    route_other(M::Post, "/codes", S::Store, "server::codes::redeem", &kBodyAnyJson),
    // Entity configuration
    route_other(M::Get, "/entity-config/{entity_type}/{entity_id}", S::Account,
                "handlers::entity_config::get_entity_config"),
    route_other(M::Put, "/entity-config/{entity_type}/{entity_id}", S::Account,
                "handlers::entity_config::update_entity_config", &kBodyAnyJson),
    route_other(M::Delete, "/entity-config/{entity_type}/{entity_id}", S::Account,
                "handlers::entity_config::delete_entity_config"),
    // Dependency approval
    route_other(M::Post, "/deps/approve", S::Dependencies, "deps::approve_dependencies", &kBodyApproveDeps),
    // Current user
    route_other(M::Get, "/user/me/profile", S::Account, "handlers::user::get_profile"),
    route_other(M::Put, "/user/me/profile", S::Account, "handlers::user::update_profile", &kBodyAnyJson),
    route_other(M::Get, "/user/me/preferences", S::Account, "handlers::user::get_preferences"),
    route_other(M::Put, "/user/me/preferences", S::Account, "handlers::user::update_preferences", &kBodyAnyJson),
    route_other(M::Get, "/user/me/permissions", S::Account, "handlers::user::get_permissions"),
    route_other(M::Put, "/user/me/permissions", S::Account, "handlers::user::update_permissions", &kBodyAnyJson),
    route_other(M::Post, "/user/me/accept-terms", S::Account, "handlers::user::accept_terms"),
    route_user(M::Get, "/user/me", "handlers::user::get_me"),
    route_user(M::Put, "/user/me", "handlers::user::update_me", &kBodyAnyJson),
    route_user(M::Delete, "/user/me", "handlers::user::delete_me"),
    route_user(M::Post, "/user/me/change-password", "handlers::user::change_password", &kBodyChangePassword),
    // Notifications
    route_user(M::Get, "/notifications", "handlers::notification::list_notifications"),
    route_user(M::Put, "/notifications/{id}/read", "handlers::notification::mark_read"),
    route_user(M::Put, "/notifications/read-all", "handlers::notification::mark_all_read"),
    route_user(M::Delete, "/notifications/{id}", "handlers::notification::delete_notification"),
    route_user(M::Get, "/notifications/unread-count", "handlers::notification::unread_count"),
});

// These entries have no guard field, and the gate runs neither the token check nor the rate
// limiter for them; a handler that needs more than the host check has to see to it itself. The
// last value marks a WebSocket upgrade, which makes the gate check the Origin header. "/agent/mcp"
// has false there but is checked as well, because the gate compares its path, and "/ws/extension"
// is matched by path to admit extension origins. Renaming either one here needs the same change in
// the gate.
constexpr auto kOuterRoutes = std::to_array<OuterRoute>({
    {M::Get, "/health", "server::health", false},
    {M::Get, "/server.json", "server::server_json", false},
    {M::Post, "/agent/mcp", "handlers::mcp_server::handle_mcp", false},
    {M::Get, "/auth/corvanet/callback", "server::handlers::corvanet::oauth_callback", false},
    {M::Get, "/ws", "ws::client_ws_upgrade", true},
    {M::Get, "/ws/extension", "ws::extension_ws_upgrade", true},
});

// The position of each name must equal the value of its Method enumerator, because the functions
// below cast between the two: "POST" stands at index 2, so it parses to the enumerator with value
// 2, and that one prints as "POST" again. A new method needs its name at the matching place and a
// larger array size. A size without its name would still compile and leave an empty last entry,
// which an empty method text would then match.
constexpr std::array<std::string_view, 7> kMethodNames = {"GET", "HEAD", "POST", "PUT", "DELETE", "PATCH", "OPTIONS"};

}  // namespace

// The comparison is exact, as HTTP method names are case-sensitive: "get" gives nothing, and so
// does a method outside the list, such as "TRACE".
std::optional<Method> parse_method(std::string_view text) {
  for (std::size_t i = 0; i < kMethodNames.size(); ++i) {
    if (kMethodNames[i] == text) return static_cast<Method>(i);
  }
  return std::nullopt;
}

// The index is not checked, so the argument must be one of the named enumerators. A value cast
// from some other number would read past the array. The returned view points at a string literal
// and stays valid for the whole run.
std::string_view method_name(Method method) { return kMethodNames[static_cast<std::size_t>(method)]; }

// Goes by the method alone and ignores the route's body description. A POST such as
// "/skills/{name}/toggle" describes no body and still gives true, while GET, HEAD, DELETE and
// OPTIONS give false. A route that must receive a body therefore has to use one of these three
// methods.
bool route_reads_body(Method method) { return method == M::Post || method == M::Put || method == M::Patch; }

// The span covers a constant with static storage, so it and pointers to its entries stay valid for
// the whole run, and callers can hold on to a route without copying it.
std::span<const ApiRoute> api_routes() { return kApiRoutes; }
// Kept apart from the API routes because the entries have another type, without guard, group or
// body; code that wants to see every route has to walk both spans.
std::span<const OuterRoute> outer_routes() { return kOuterRoutes; }

}  // namespace vexo::server
