#pragma once
// How the cascade redeems a dependency at the cloud: through the cloud REST client of the running server, or a
// test's stand-in.
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vexo::server {
struct AppState;
}

namespace vexo::server::deps {

// The parts of a redeem answer the cascade reads.
struct RedeemAnswer {
  std::string status;  // "payment_required" means nothing may be installed
  std::string artifact_id;
  std::optional<std::string> checkout_url;
};

class Redeemer {
 public:
  virtual ~Redeemer() = default;
  // Builds the cloud client for one dependency; the error is shown as it stands ("no bot_id configured").
  virtual std::expected<void, std::string> connect() = 0;
  // Redeems the reference as an install code; the error gets the cascade's "install_skill: " prefix.
  virtual std::expected<RedeemAnswer, std::string> redeem(std::string_view code) = 0;
};

// The cloud REST client built from the state's bot id, cloud profile and API URL for each call
// (the same client as server::codes::cloud_client): "no bot_id configured", "not connected to Corvanet", or the client's error.
std::shared_ptr<Redeemer> cloud_redeemer(const AppState& state);

}  // namespace vexo::server::deps
