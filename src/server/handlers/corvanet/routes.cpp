#include "server/handlers/corvanet/routes.hpp"

#include "server/handlers/corvanet/account.hpp"
#include "server/handlers/corvanet/billing.hpp"
#include "server/handlers/corvanet/oauth.hpp"
#include "server/handlers/corvanet/oauth_callback.hpp"
#include "server/handlers/corvanet/usage.hpp"
#include "server/handlers/providers/provider_reload.hpp"

namespace vexo::server::handlers::corvanet {

namespace {

struct BillingRoute {
  std::string_view handler;
  BillingCall call;
};

constexpr BillingRoute kBillingRoutes[] = {
    {"billing_prices", {"GET", "/api/v1/billing/prices", "billing_prices: ", "", ""}},
    {"billing_subscription", {"GET", "/api/v1/billing/subscription", "billing_subscription: ", "", ""}},
    {"billing_checkout",
     {"POST", "/api/v1/billing/create-checkout-session", "billing_checkout: ", "priceId", "checkoutUrl"}},
    {"billing_portal", {"POST", "/api/v1/billing/customer-portal", "billing_portal: ", "", "portalUrl"}},
    {"billing_cancel", {"POST", "/api/v1/billing/cancel-subscription", "billing_cancel: ", "subscriptionId", ""}},
    {"billing_invoices", {"GET", "/api/v1/owners/me/invoices", "billing_invoices: ", "", ""}},
    {"billing_payment_methods", {"GET", "/api/v1/owners/me/payment-methods", "billing_payment_methods: ", "", ""}},
};

// The required text member of a billing body, or the refusal to answer instead of calling the cloud.
std::expected<std::optional<std::string>, middleware::Answer> billing_body(const ApiCall& c, const BillingCall& call) {
  if (call.body_member.empty()) return std::nullopt;
  const auto value = read_json_body(RequestBody{c.content_type, c.body});
  if (!value) return std::unexpected(value.error());
  auto member = string_member(*value, call.body_member);
  if (!member)
    return std::unexpected(body_shape_rejection("missing text field `" + std::string(call.body_member) + "`"));
  return member;
}

}  // namespace

void add_routes(ApiHandlers& table, std::shared_ptr<platform::UrlOpener> opener) {
  const std::string prefix = "server::handlers::corvanet::";
  table[prefix + "status"] = [](const ApiCall& c) { return json_answer(status(c.state)); };
  table[prefix + "account"] = [](const ApiCall& c) {
    // Written in the record's own member order.
    return middleware::Answer{
        200, "application/json", {}, account(c.state).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)};
  };
  table[prefix + "disconnect_account"] = [](const ApiCall& c) { return json_answer(disconnect_account(c.state)); };
  table[prefix + "connect"] = [](const ApiCall& c) {
    return to_answer(connect(c.state, RequestBody{c.content_type, c.body}));
  };
  table[prefix + "open"] = [opener](const ApiCall& c) { return json_answer(open(c.state, *opener)); };
  table[prefix + "quorl_usage"] = [](const ApiCall& c) {
    return json_answer(quorl_usage(c.state.gateway_usage ? c.state.gateway_usage->get() : std::nullopt));
  };
  table[prefix + "oauth_start"] = [opener](const ApiCall& c) { return oauth_start(c.state, c.raw_query, *opener); };
  table[prefix + "oauth_status"] = [](const ApiCall& c) { return oauth_status(c.raw_query); };
  table[prefix + "oauth_callback"] = [](const ApiCall& c) {
    return oauth_callback(c.state, c.raw_query, [&c] { provider::reload_providers(c.state); });
  };
  for (const auto& route : kBillingRoutes) {
    table[prefix + std::string(route.handler)] = [opener, call = route.call](const ApiCall& c) {
      auto body = billing_body(c, call);
      if (!body) return std::move(body.error());
      return to_answer(billing(c.state, call, *body, *opener));
    };
  }
}

}  // namespace vexo::server::handlers::corvanet
