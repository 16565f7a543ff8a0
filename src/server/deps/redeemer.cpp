/*
 * Implements Redeemer on top of the cloud REST client. connect and redeem each build their own
 * client, so redeem does not rely on an earlier connect, and either one can report a connection
 * failure as text.
 */
#include "server/deps/redeemer.hpp"

#include "comm/api/redeem.hpp"
#include "server/app_state.hpp"
#include "tools/artifacts/cloud_connection.hpp"

namespace vexo::server::deps {
namespace {

// The client is built anew for every call, so a profile stored meanwhile is used.
class CloudRedeemer final : public Redeemer {
 public:
  CloudRedeemer(db::DbPool pool, std::string api_url) : pool_(std::move(pool)), api_url_(std::move(api_url)) {}

  std::expected<void, std::string> connect() override {
    // The client is dropped on return; the caller learns only whether one could be built.
    auto client = tools::connect_cloud(pool_, api_url_);
    if (!client) return std::unexpected(client.error().short_text());
    return {};
  }

  std::expected<RedeemAnswer, std::string> redeem(std::string_view code) override {
    auto client = tools::connect_cloud(pool_, api_url_);
    if (!client) return std::unexpected(client.error().short_text());
    auto answer = client->redeem_code(code);
    if (!answer) return std::unexpected(answer.error().message());
    // The answer is local to this call, so its strings are moved out rather than copied.
    return RedeemAnswer{.status = std::move(answer->status),
                        .artifact_id = std::move(answer->artifact.id),
                        .checkout_url = std::move(answer->checkout_url)};
  }

 private:
  const db::DbPool pool_;
  const std::string api_url_;
};

}  // namespace

// The redeemer holds its own pool and URL members and keeps no reference to the state.
std::shared_ptr<Redeemer> cloud_redeemer(const AppState& state) {
  return std::make_shared<CloudRedeemer>(state.db, state.config.corvanet.api_url);
}

}  // namespace vexo::server::deps
