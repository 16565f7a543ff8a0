#pragma once
// How the cascade redeems a dependency at the cloud. The cloud REST client plugs in here; until it exists the
// default redeemer tells why no client can be built.
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "db/pool.hpp"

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

// Until the cloud REST client is built: "no bot_id configured" without a bot id, "not connected to Corvanet"
// without a stored cloud profile, and "cloud client not available yet" otherwise.
std::shared_ptr<Redeemer> unavailable_cloud_redeemer(db::DbPool pool);

}  // namespace vexo::server::deps
