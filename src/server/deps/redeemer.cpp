#include "server/deps/redeemer.hpp"

#include "comm/api/redeem.hpp"
#include "server/app_state.hpp"
#include "server/codes/cloud_client.hpp"

namespace vexo::server::deps {
namespace {

// Holds nothing but the state: the client is built anew for every call, so a profile stored meanwhile is used.
class CloudRedeemer final : public Redeemer {
 public:
  explicit CloudRedeemer(AppState state) : state_(std::move(state)) {}

  std::expected<void, std::string> connect() override {
    auto client = codes::cloud_client(state_);
    if (!client) return std::unexpected(client.error().message());
    return {};
  }

  std::expected<RedeemAnswer, std::string> redeem(std::string_view code) override {
    auto client = codes::cloud_client(state_);
    if (!client) return std::unexpected(client.error().message());
    auto answer = client->redeem_code(code);
    if (!answer) return std::unexpected(answer.error().message());
    return RedeemAnswer{.status = std::move(answer->status),
                        .artifact_id = std::move(answer->artifact.id),
                        .checkout_url = std::move(answer->checkout_url)};
  }

 private:
  const AppState state_;
};

}  // namespace

std::shared_ptr<Redeemer> cloud_redeemer(const AppState& state) { return std::make_shared<CloudRedeemer>(state); }

}  // namespace vexo::server::deps
