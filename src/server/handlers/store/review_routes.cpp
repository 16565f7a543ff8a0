// A product's reviews and feedback, read from and submitted to the cloud.
#include "comm/api/encoding.hpp"
#include "comm/api/reviews.hpp"
#include "common/json_generic.hpp"
#include "server/handlers/store/cloud_call.hpp"
#include "server/handlers/store/list_query.hpp"
#include "server/handlers/store/store_routes.hpp"

namespace vexo::server::handlers::store {
namespace {

using comm::api::ApiClient;

// The id is encoded as one segment, so a slash in it cannot add a level to the path; what is
// appended as it stands, and the callers pass fixed words.
std::string product_path(std::string_view id, std::string_view what) {
  return "/api/v1/skills/" + comm::api::path_segment(id) + "/" + std::string(what);
}

// The body goes on as a generic document: keys sorted, a repeated key reduced to its last value.
middleware::Answer submit(const AppState& state, std::string_view prefix, std::string path, const RequestBody& body) {
  // The body is read before the cloud client is built, so an unreadable body is answered without
  // any cloud request.
  auto value = read_json_body(body);
  if (!value) return std::move(value.error());
  const nlohmann::json document = common::json_record::to_generic(*value);
  // The lambda borrows path and document from this frame, which is fine because with_cloud runs it
  // before returning.
  return with_cloud(
      state, prefix, [&](const ApiClient& client) { return client.request_with_body("POST", path, document); },
      [](nlohmann::json answer) { return json_answer(answer); });
}

}  // namespace

// Only page and page_size go on to the cloud. The other keys are still read, so a repeated "type"
// refuses the request although its value is not used.
middleware::Answer get_product_reviews(const AppState& state, std::string_view id, std::string_view raw_query) {
  auto query = read_store_list_query(raw_query);
  if (!query) return query_rejection_answer(query.error());
  return with_cloud(
      state, "get_product_reviews: ",
      [&](const ApiClient& client) { return client.list_reviews(id, query->page, query->page_size); },
      [](const comm::api::ReviewsResponse& page) { return json_answer(comm::api::sorted(comm::api::to_json(page))); });
}

middleware::Answer get_feedback(const AppState& state, std::string_view id, std::string_view raw_query) {
  auto query = read_store_list_query(raw_query);
  if (!query) return query_rejection_answer(query.error());
  // The first two arguments of list_query stay empty because this route forwards only the page
  // members; the result is appended directly to the path.
  const std::string path =
      product_path(id, "feedback") + ApiClient::list_query(std::nullopt, std::nullopt, query->page, query->page_size);
  return with_cloud(
      state, "get_feedback: ", [&](const ApiClient& client) { return client.request("GET", path); },
      [](nlohmann::json answer) { return json_answer(answer); });
}

// Differs from submit_feedback in the last path segment and the failure prefix; reading and
// forwarding the body are shared in submit.
middleware::Answer submit_review(const AppState& state, std::string_view id, const RequestBody& body) {
  return submit(state, "submit_review: ", product_path(id, "reviews"), body);
}

middleware::Answer submit_feedback(const AppState& state, std::string_view id, const RequestBody& body) {
  return submit(state, "submit_feedback: ", product_path(id, "feedback"), body);
}

}  // namespace vexo::server::handlers::store
