/*
 * Registers the cloud routes in the handler table, each under a common prefix plus its handler
 * name. The lambdas adapt the generic call to the typed handlers: they read the body where one is
 * needed, answer a refusal at once, and otherwise wrap the handler's result. Billing routes come
 * from a constant table, so a new one needs a row there and no new lambda.
 */
#include "server/handlers/corvanet/routes.hpp"

#include "common/json_record.hpp"
#include "server/handlers/common/request.hpp"
#include "server/handlers/corvanet/account.hpp"
#include "server/handlers/corvanet/billing.hpp"
#include "server/handlers/corvanet/oauth.hpp"
#include "server/handlers/corvanet/oauth_callback.hpp"
#include "server/handlers/corvanet/usage.hpp"
#include "server/handlers/providers/provider_reload.hpp"

namespace vexo::server::handlers::corvanet {

namespace {

namespace jr = common::json_record;

// The record name here and the call's body_member go together: both are set or both are empty.
// With only body_member set, the route would skip reading the body and send an empty text to the
// cloud.
struct BillingRoute {
  std::string_view handler;
  BillingCall call;
  std::string_view body_record;  // the typed record of the request body ("CheckoutRequest"); empty: no body
};

// For checkout, a request body {"priceId":"p1"} is read as CheckoutRequest, sent on as
// {"priceId":"p1"}, and the checkoutUrl of the answer is opened. The portal row is a POST without
// a body that still opens a page.
constexpr BillingRoute kBillingRoutes[] = {
    {"billing_prices", {"GET", "/api/v1/billing/prices", "billing_prices: ", "", ""}, ""},
    {"billing_subscription", {"GET", "/api/v1/billing/subscription", "billing_subscription: ", "", ""}, ""},
    {"billing_checkout",
     {"POST", "/api/v1/billing/create-checkout-session", "billing_checkout: ", "priceId", "checkoutUrl"},
     "CheckoutRequest"},
    {"billing_portal", {"POST", "/api/v1/billing/customer-portal", "billing_portal: ", "", "portalUrl"}, ""},
    {"billing_cancel",
     {"POST", "/api/v1/billing/cancel-subscription", "billing_cancel: ", "subscriptionId", ""},
     "CancelRequest"},
    {"billing_invoices", {"GET", "/api/v1/owners/me/invoices", "billing_invoices: ", "", ""}, ""},
    {"billing_payment_methods", {"GET", "/api/v1/owners/me/payment-methods", "billing_payment_methods: ", "", ""}, ""},
};

// A request body that is a typed record of one required text member.
struct TextBody {
  std::string text;
};

// The member name is a parameter, so one struct serves "code", "priceId" and "subscriptionId"
// alike.
jr::Reader<TextBody> text_body_reader(std::string_view record, std::string_view member) {
  return jr::record<TextBody>(std::string(record), {jr::field(std::string(member), &TextBody::text)});
}

// The record's text member, or the body reader's refusal to answer instead of acting.
std::expected<std::string, middleware::Answer> read_text_body(const ApiCall& c, const jr::Reader<TextBody>& reader) {
  const auto value = read_json_body(RequestBody{c.content_type, c.body});
  if (!value) return std::unexpected(value.error());
  auto body = reader.read(*value);
  if (!body) return std::unexpected(body_shape_rejection(body.error()));
  return std::move(body->text);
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
  // The reader is built once, at registration, and kept in the lambda for every later request.
  table[prefix + "connect"] = [reader = text_body_reader("ConnectRequest", "code")](const ApiCall& c) {
    auto code = read_text_body(c, reader);
    if (!code) return std::move(code.error());
    return to_answer(connect(c.state, *code));
  };
  table[prefix + "open"] = [opener](const ApiCall& c) { return json_answer(open(c.state, *opener)); };
  table[prefix + "quorl_usage"] = [](const ApiCall& c) {
    // Without a usage source the handler gets nullopt, the same as when the source has no value
    // yet.
    return json_answer(quorl_usage(c.state.gateway_usage ? c.state.gateway_usage->get() : std::nullopt));
  };
  table[prefix + "oauth_start"] = [opener](const ApiCall& c) { return oauth_start(c.state, c.raw_query, *opener); };
  table[prefix + "oauth_status"] = [](const ApiCall& c) { return oauth_status(c.raw_query); };
  table[prefix + "oauth_callback"] = [](const ApiCall& c) {
    // Capturing the call by reference is sound because oauth_callback runs the function before it
    // returns and does not keep it.
    return oauth_callback(c.state, c.raw_query, [&c] { provider::reload_providers(c.state); });
  };
  for (const auto& route : kBillingRoutes) {
    if (route.body_record.empty()) {
      // The call is copied, but its string views point at literals, which outlive every handler.
      // Each lambda also holds a share of the opener, which must not be null.
      table[prefix + std::string(route.handler)] = [opener, call = route.call](const ApiCall& c) {
        return to_answer(billing(c.state, call, std::nullopt, *opener));
      };
      continue;
    }
    table[prefix + std::string(route.handler)] =
        [opener, call = route.call,
         reader = text_body_reader(route.body_record, route.call.body_member)](const ApiCall& c) {
          auto body = read_text_body(c, reader);
          // A refused body ends the route here, before the cloud is contacted.
          if (!body) return std::move(body.error());
          return to_answer(billing(c.state, call, std::move(*body), *opener));
        };
  }
}

}  // namespace vexo::server::handlers::corvanet
