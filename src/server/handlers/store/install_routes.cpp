// Installs and uninstalls asked of the cloud for this bot; nothing changes on this machine.
#include "comm/api/redeem.hpp"
#include "server/handlers/store/cloud_call.hpp"
#include "server/handlers/store/store_routes.hpp"

namespace vexo::server::handlers::store {
namespace {

// Both install routes end here and differ only in their prefix; the id itself is what redeem_code
// receives.
middleware::Answer redeem_for_bot(const AppState& state, std::string_view prefix, std::string_view id) {
  return with_cloud(
      state, prefix, [&](const comm::api::ApiClient& client) { return client.redeem_code(id); },
      [](const comm::api::CodeRedeemResponse& answer) {
        // The record is sorted before it is answered, unlike ordered_answer, which keeps the
        // declared member order.
        return json_answer(comm::api::sorted(comm::api::to_json(answer)));
      });
}

}  // namespace

middleware::Answer install_product(const AppState& state, std::string_view id) {
  return redeem_for_bot(state, "install_product: ", id);
}

middleware::Answer install_skill(const AppState& state, std::string_view id) {
  return redeem_for_bot(state, "install_skill: ", id);
}

middleware::Answer uninstall_skill(const AppState& state, std::string_view id) {
  // The client's own success value is dropped and replaced by true, because with_cloud
  // dereferences the result and hands a value to the answer function.
  return with_cloud(
      state, "uninstall_skill: ",
      [&](const comm::api::ApiClient& client) -> comm::api::ApiResult<bool> {
        auto removed = client.uninstall_skill(id);
        // Only the error travels on, so with_cloud can put its prefix before it.
        if (!removed) return std::unexpected(std::move(removed.error()));
        return true;
      },
      [](bool) {
        return json_answer({{"success", true}});
      });
}

}  // namespace vexo::server::handlers::store
