#pragma once
// The answers of the two redemptions: an install code (what it stands for, whether it must be paid first)
// and a connection code (the bot's cloud identity and connection token).
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "comm/api/record_io.hpp"

namespace vexo::comm::api {

struct CodeRedeemArtifact {
  std::string id;
  std::string name;
  std::string type;
  std::string code;
  bool operator==(const CodeRedeemArtifact&) const = default;
};

struct CodeRedeemInstall {
  std::string bot_id;
  std::string status;
  bool operator==(const CodeRedeemInstall&) const = default;
};

struct CodeRedeemResponse {
  std::string status;  // "payment_required": nothing may be installed
  CodeRedeemArtifact artifact;
  std::vector<CodeRedeemInstall> installs;  // absent: empty; null is refused
  std::optional<std::string> checkout_url;
  std::optional<nlohmann::json> tier;  // held as it came, never interpreted
  std::optional<std::string> download_url;
  bool operator==(const CodeRedeemResponse&) const = default;
};

// The answer to a connection code: eight required texts.
struct RedeemCodeResponse {
  std::string id;
  std::string name;
  std::string slug;
  std::string purpose;
  std::string visibility;
  std::string connection_token;
  std::string owner_email;
  std::string owner_display_name;
  bool operator==(const RedeemCodeResponse&) const = default;
};

const jr::Reader<CodeRedeemResponse>& code_redeem_response_reader();
const jr::Reader<RedeemCodeResponse>& redeem_code_response_reader();

// status, artifact and installs always, then checkoutUrl, tier and downloadUrl when present.
OrderedJson to_json(const CodeRedeemResponse& answer);

}  // namespace vexo::comm::api
