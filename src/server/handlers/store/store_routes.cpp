/*
 * Connects handler names to the store's route functions. Each entry is a small adapter that takes
 * from the ApiCall just what its function needs: the state, the raw query, a named parameter or
 * the body. The adapters check nothing themselves, so refusals of a bad query or body come from
 * the functions they call.
 */
#include "server/handlers/store/store_routes.hpp"

namespace vexo::server::handlers::store {

// The full string is the key, including its "server::" start, which the keys of the task and
// update routes do not have.
void add_routes(ApiHandlers& table) {
  // Packs the content type with the body, since the shared reader needs both to accept or refuse a
  // submission.
  const auto body_of = [](const ApiCall& call) { return RequestBody{call.content_type, call.body}; };
  table["server::handlers::store::list_apps"] = [](const ApiCall& c) { return list_apps(c.state, c.raw_query); };
  table["server::handlers::store::list_skills"] = [](const ApiCall& c) { return list_skills(c.state, c.raw_query); };
  table["server::handlers::store::list_workflows"] = [](const ApiCall& c) {
    return list_workflows(c.state, c.raw_query);
  };
  table["server::handlers::store::list_products"] = [](const ApiCall& c) {
    return list_products(c.state, c.raw_query);
  };
  table["server::handlers::store::list_top_skills"] = [](const ApiCall& c) {
    return list_top_skills(c.state, c.raw_query);
  };
  table["server::handlers::store::get_featured"] = [](const ApiCall& c) { return get_featured(c.state, c.raw_query); };
  // Takes neither query nor parameter, so a query string sent to this route has no effect.
  table["server::handlers::store::list_categories"] = [](const ApiCall& c) { return list_categories(c.state); };
  // Here "type" is a named parameter of the call, not the "type" key of the query string.
  table["server::handlers::store::get_screenshots"] = [](const ApiCall& c) {
    return get_screenshots(c.state, c.param("type"));
  };
  table["server::handlers::store::get_product"] = [](const ApiCall& c) { return get_product(c.state, c.param("id")); };
  table["server::handlers::store::get_similar"] = [](const ApiCall& c) { return get_similar(c.state, c.param("id")); };
  table["server::handlers::store::get_media"] = [](const ApiCall& c) { return get_media(c.state, c.param("id")); };
  table["server::handlers::store::install_product"] = [](const ApiCall& c) {
    return install_product(c.state, c.param("id"));
  };
  table["server::handlers::store::install_skill"] = [](const ApiCall& c) {
    return install_skill(c.state, c.param("id"));
  };
  table["server::handlers::store::uninstall_skill"] = [](const ApiCall& c) {
    return uninstall_skill(c.state, c.param("id"));
  };
  table["server::handlers::store::get_product_reviews"] = [](const ApiCall& c) {
    return get_product_reviews(c.state, c.param("id"), c.raw_query);
  };
  table["server::handlers::store::get_feedback"] = [](const ApiCall& c) {
    return get_feedback(c.state, c.param("id"), c.raw_query);
  };
  // body_of is captured by copy because it is local to add_routes, while the stored adapter is
  // called after that function has returned.
  table["server::handlers::store::submit_review"] = [body_of](const ApiCall& c) {
    return submit_review(c.state, c.param("id"), body_of(c));
  };
  table["server::handlers::store::submit_feedback"] = [body_of](const ApiCall& c) {
    return submit_feedback(c.state, c.param("id"), body_of(c));
  };
}

}  // namespace vexo::server::handlers::store
