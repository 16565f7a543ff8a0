/*
 * Every stored secret is replaced in turn within the caller's text, taken by value, and error
 * events pass through the same replacement. Without secrets the text comes back unchanged.
 */
#include "ai/providers/secret_redaction.hpp"

#include <algorithm>

#include "common/text.hpp"

namespace vexo::ai::providers {

SecretRedactor::SecretRedactor(std::vector<std::string> secrets) : secrets_(std::move(secrets)) {
  std::erase_if(secrets_, [](const std::string& secret) { return secret.empty(); });
  // Longer secrets first, so a secret that contains another is masked whole.
  std::sort(secrets_.begin(), secrets_.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
}

std::string SecretRedactor::operator()(std::string text) const {
  // With the secrets abc and abc12, the reverse order would turn abc12 into [redacted]12 and leave
  // its end readable.
  for (const auto& secret : secrets_) common::text::replace_all(text, secret, kRedacted);
  return text;
}

void SecretRedactor::apply(StreamEvent& event) const {
  if (event.kind == StreamEventKind::Error && event.error) event.error = (*this)(std::move(*event.error));
}

}  // namespace vexo::ai::providers
