#pragma once
// Ed25519 public keys and signature checks (RFC 8032) over OpenSSL. OpenSSL's raw key import accepts any 32
// bytes, so a key is decoded as a curve point here first: bytes that are no point are refused up front
// instead of failing every later verification.
#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace vexo::pakt::ed25519 {

struct PublicKey {
  std::array<std::uint8_t, 32> bytes{};
  bool operator==(const PublicKey&) const = default;
};

// The key when the bytes are exactly 32 and decode to a point of the curve; otherwise the reason
// ("expected 32 bytes, got N", "non-canonical y coordinate", "not a point on the curve").
std::expected<PublicKey, std::string> public_key_from_bytes(std::string_view bytes);

// True when signature (64 bytes) is the key's signature over the whole message.
bool verify(const PublicKey& key, std::string_view message, std::string_view signature);

}  // namespace vexo::pakt::ed25519
