#include "server/handlers/corvanet/billing.hpp"

#include "server/codes/cloud_client.hpp"

namespace vexo::server::handlers::corvanet {

std::expected<nlohmann::json, common::AppError> billing(const AppState& state, const BillingCall& call,
                                                        const std::optional<std::string>& body_value,
                                                        platform::UrlOpener& opener) {
  auto client = codes::cloud_client(state);
  if (!client) return std::unexpected(std::move(client.error()));
  auto answer =
      call.body_member.empty()
          ? client->request(call.method, call.path)
          : client->request_with_body(call.method, call.path,
                                      nlohmann::json{{std::string(call.body_member), body_value.value_or("")}});
  if (!answer) return std::unexpected(common::AppError::message(std::string(call.prefix) + answer.error().message()));
  if (!call.open_member.empty() && answer->is_object()) {
    const auto page = answer->find(call.open_member);
    // Only a web address leaves for the browser: the answer is outside input, and anything else could make
    // the system open a file or start a program.
    if (page != answer->end() && page->is_string()) (void)platform::open_web_url(opener, page->get<std::string>());
  }
  return std::move(*answer);
}

}  // namespace vexo::server::handlers::corvanet
