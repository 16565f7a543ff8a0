#pragma once
// Secrets the store keeps in a protected form: sealed with the installation's master key (the credential key
// cell) and marked by a prefix, so a text written before sealing existed is still told apart and read as it is.
#include <expected>
#include <string>
#include <string_view>

namespace vexo::auth::sealed_secret {

// Marks a sealed text; the rest is padded standard Base64 of nonce, ciphertext and tag (AES-256-GCM).
inline constexpr std::string_view kPrefix = "sealed:v1:";

// True when the stored text carries the seal's prefix.
bool is_sealed(std::string_view stored);
// The stored form of a secret. Fails ("credential key not initialized") before start-up has filled the key cell.
std::expected<std::string, std::string> seal(std::string_view secret);
// The secret of a stored text: a sealed one opened with the key cell ("credential key not initialized", or
// "cannot open sealed secret: " and the cipher's reason), a clear one as it is.
std::expected<std::string, std::string> open(std::string_view stored);

}  // namespace vexo::auth::sealed_secret
