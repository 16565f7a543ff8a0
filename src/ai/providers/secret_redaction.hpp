#pragma once
// Masks the credentials a provider sends (API key, bot id) in every text that leaves its call: error texts,
// log lines and error events. A service may quote a rejected credential back; it must never reach the UI or
// the logs from there.
#include <string>
#include <vector>

#include "ai/types.hpp"

namespace vexo::ai::providers {

inline constexpr std::string_view kRedacted = "[redacted]";

class SecretRedactor {
 public:
  SecretRedactor() = default;
  // Empty secrets are dropped (they would match everywhere).
  explicit SecretRedactor(std::vector<std::string> secrets);

  // The text with every occurrence of a secret replaced by "[redacted]".
  std::string operator()(std::string text) const;
  // The same for the message of an error event; other events pass unchanged.
  void apply(StreamEvent& event) const;

 private:
  std::vector<std::string> secrets_;
};

}  // namespace vexo::ai::providers
