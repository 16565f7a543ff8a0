#pragma once
// What redeeming one install code gave: the message shown to the user, the product's name and, when the cloud
// asks for payment first, the checkout address.
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

namespace vexo::server::codes {

struct CodeOutcome {
  std::string message;
  std::optional<std::string> artifact_name;
  std::optional<std::string> checkout_url;  // present only when payment is required
  bool operator==(const CodeOutcome&) const = default;
};

// message, artifact_name and checkout_url (null when absent) and payment_required, as both the code route and
// the chat report them.
nlohmann::json outcome_members(const CodeOutcome& outcome);

}  // namespace vexo::server::codes
