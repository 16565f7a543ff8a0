#pragma once
// The billing pages of the web UI, passed through to the cloud: each route makes one cloud call with the
// stored credentials and answers the cloud's JSON as it came. Checkout and portal also open the page address
// the cloud returns, so that payment happens on the cloud's own pages.
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "platform/url_opener.hpp"
#include "server/app_state.hpp"

namespace vexo::server::handlers::corvanet {

struct BillingCall {
  std::string_view method;       // of the cloud call
  std::string_view path;         // of the cloud call, under the API base
  std::string_view prefix;       // put before the text of a failed call ("billing_checkout: ")
  std::string_view body_member;  // the one member of the cloud body ({"priceId": ...}); empty: no body
  std::string_view open_member;  // the answer's text member whose address is opened; empty: none
};

// Sends the call (with {body_member: body_value} when it has a body), opens the answer's open_member when it
// is an absolute http(s) address (a failure to open is ignored), and answers the cloud's value. Errors:
// "no bot_id configured", "not connected to Corvanet", or the prefix and the client's text.
std::expected<nlohmann::json, common::AppError> billing(const AppState& state, const BillingCall& call,
                                                        const std::optional<std::string>& body_value,
                                                        platform::UrlOpener& opener);

}  // namespace vexo::server::handlers::corvanet
