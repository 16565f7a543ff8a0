#pragma once
// The course every store route shares: the cloud client of this call, one request, and the route's prefix
// before a failure. Internal to the store routes.
#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "comm/api/record_io.hpp"
#include "server/codes/cloud_client.hpp"
#include "server/handlers/common/request.hpp"

namespace vexo::server::handlers::store {

// Runs call(client) with the client of this call; the client's own error is answered unchanged, a failed call as
// 500 "<prefix><error>", a success by answer(value).
template <class Call, class Answer>
middleware::Answer with_cloud(const AppState& state, std::string_view prefix, Call call, Answer answer) {
  auto client = codes::cloud_client(state);
  if (!client) return error_answer(client.error());
  auto result = call(*client);
  if (!result) return error_answer(common::AppError::message(std::string(prefix) + result.error().message()));
  return answer(std::move(*result));
}

// 200 with a record written in its declared member order.
inline middleware::Answer ordered_answer(const comm::api::OrderedJson& value) {
  return middleware::Answer{200, "application/json", {}, comm::api::compact(value)};
}

}  // namespace vexo::server::handlers::store
