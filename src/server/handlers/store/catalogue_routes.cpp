// The catalogue's lists, pages, product record and media.
#include "comm/api/catalogue.hpp"
#include "comm/api/encoding.hpp"
#include "comm/api/skill_detail.hpp"
#include "server/handlers/store/cloud_call.hpp"
#include "server/handlers/store/installed.hpp"
#include "server/handlers/store/list_query.hpp"
#include "server/handlers/store/store_routes.hpp"

namespace vexo::server::handlers::store {
namespace {

using comm::api::ApiClient;
using comm::api::path_segment;

// A GET whose answer is passed through as the cloud sent it.
middleware::Answer pass_through(const AppState& state, std::string_view prefix, std::string path) {
  // The first callback makes the request and the second shapes the JSON it yields. The path is
  // captured by reference, so the request has to be made before this function returns.
  return with_cloud(
      state, prefix, [&](const ApiClient& client) { return client.request("GET", path); },
      [](nlohmann::json value) { return json_answer(value); });
}

// Reads the query, then runs the route with it.
template <class Route>
middleware::Answer with_query(std::string_view raw_query, Route route) {
  // A query that cannot be read is answered here, before any call to the cloud. The route gets a
  // reference to this local query and must not keep it after returning.
  auto query = read_store_list_query(raw_query);
  if (!query) return query_rejection_answer(query.error());
  return route(*query);
}

// The generic parameter lets one function answer for whatever page type the client returns,
// provided comm::api::to_json accepts it.
const auto kPageAnswer = [](auto page) { return ordered_answer(comm::api::to_json(page)); };

}  // namespace

middleware::Answer list_apps(const AppState& state, std::string_view raw_query) {
  return with_query(raw_query, [&](const StoreListQuery& q) {
    return with_cloud(
        state,
        "list_apps: ", [&](const ApiClient& client) { return client.list_apps(q.q, q.category, q.page, q.page_size); },
        kPageAnswer);
  });
}

middleware::Answer list_skills(const AppState& state, std::string_view raw_query) {
  return with_query(raw_query, [&](const StoreListQuery& q) {
    return with_cloud(
        state, "list_skills: ",
        [&](const ApiClient& client) { return client.list_skills(q.q, q.category, q.page, q.page_size); }, kPageAnswer);
  });
}

middleware::Answer list_workflows(const AppState& state, std::string_view raw_query) {
  return with_query(raw_query, [&](const StoreListQuery& q) {
    return with_cloud(
        state, "list_workflows: ",
        [&](const ApiClient& client) { return client.list_workflows(q.q, q.category, q.page, q.page_size); },
        kPageAnswer);
  });
}

middleware::Answer list_products(const AppState& state, std::string_view raw_query) {
  return with_query(raw_query, [&](const StoreListQuery& q) {
    // Unlike the three lists above, this one also passes the type on and gets plain JSON back,
    // which is why it has its own answer function instead of kPageAnswer.
    return with_cloud(
        state, "list_products: ",
        [&](const ApiClient& client) { return client.list_products(q.q, q.category, q.page, q.page_size, q.type); },
        [](nlohmann::json value) {
          // The products are expected in an array under "skills". An answer of another shape is
          // passed on unchanged rather than refused.
          if (value.is_object()) {
            auto skills = value.find("skills");
            if (skills != value.end() && skills->is_array()) {
              // Taken by reference so that what installed_lookup changes in a product reaches the
              // answer; a copy would lose it.
              for (auto& product : *skills) installed_lookup(product);
            }
          }
          return json_answer(value);
        });
  });
}

middleware::Answer list_top_skills(const AppState& state, std::string_view raw_query) {
  return with_query(raw_query, [&](const StoreListQuery& q) {
    // Just the page and page size are forwarded. The two nullopt values stand where the other
    // lists give q.q and q.category, so those parts of the request have no effect here.
    return pass_through(state, "list_top_skills: ",
                        "/api/v1/skills/top" + ApiClient::list_query(std::nullopt, std::nullopt, q.page, q.page_size));
  });
}

middleware::Answer get_featured(const AppState& state, std::string_view raw_query) {
  return with_query(raw_query, [&](const StoreListQuery& q) {
    std::string path = "/api/v1/apps/featured";
    // An empty type is treated like a missing one and adds no parameter. Type "skill" gives
    // "/api/v1/apps/featured?type=skill"; the value is encoded first because it comes from the
    // request.
    if (q.type && !q.type->empty()) path += "?type=" + comm::api::query_value(*q.type);
    return pass_through(state, "get_featured: ", std::move(path));
  });
}

middleware::Answer list_categories(const AppState& state) {
  // Takes no query from the request, so there is nothing to reject before the call.
  return pass_through(state, "list_categories: ", "/api/v1/marketplace/categories");
}

middleware::Answer get_screenshots(const AppState& state, std::string_view type) {
  // The type comes from the request and goes through path_segment before being joined into the
  // path, as the ids in the next two routes do. A new route with a value in its path needs the
  // same step.
  return pass_through(state, "get_screenshots: ", "/api/v1/screenshots/" + path_segment(type));
}

middleware::Answer get_similar(const AppState& state, std::string_view id) {
  return pass_through(state, "get_similar: ", "/api/v1/apps/" + path_segment(id) + "/similar");
}

middleware::Answer get_media(const AppState& state, std::string_view id) {
  // Media is requested under "skills" while similar products are requested under "apps", so the
  // two paths cannot share one base.
  return pass_through(state, "get_media: ", "/api/v1/skills/" + path_segment(id) + "/media");
}

middleware::Answer get_product(const AppState& state, std::string_view id) {
  return with_cloud(
      state, "get_product: ", [&](const ApiClient& client) { return client.fetch_skill(id); },
      [](const comm::api::SkillDetail& detail) {
        // The typed detail is turned into plain JSON first, because installed_lookup works on that
        // form, as it does for the entries of list_products. The lookup has to come before the
        // answer is built.
        nlohmann::json product = comm::api::sorted(comm::api::to_json(detail));
        installed_lookup(product);
        return json_answer(product);
      });
}

}  // namespace vexo::server::handlers::store
