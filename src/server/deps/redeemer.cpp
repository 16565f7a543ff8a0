#include "server/deps/redeemer.hpp"

#include "config/defaults.hpp"
#include "db/queries/provider_profiles.hpp"

namespace vexo::server::deps {
namespace {

class UnavailableCloudRedeemer final : public Redeemer {
 public:
  explicit UnavailableCloudRedeemer(db::DbPool pool) : pool_(std::move(pool)) {}

  std::expected<void, std::string> connect() override {
    if (!config::defaults::read_bot_id()) return std::unexpected("no bot_id configured");
    auto profiles = db::queries::active_auth_profiles(pool_, "corvanet");
    if (!profiles || profiles->empty()) return std::unexpected("not connected to Corvanet");
    return std::unexpected("cloud client not available yet");
  }
  std::expected<RedeemAnswer, std::string> redeem(std::string_view) override {
    return std::unexpected("cloud client not available yet");
  }

 private:
  db::DbPool pool_;
};

}  // namespace

std::shared_ptr<Redeemer> unavailable_cloud_redeemer(db::DbPool pool) {
  return std::make_shared<UnavailableCloudRedeemer>(std::move(pool));
}

}  // namespace vexo::server::deps
