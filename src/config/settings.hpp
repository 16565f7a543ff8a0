#pragma once
// settings.json in the data directory: the secret that signs local access tokens and the two token
// lifetimes. It belongs to the installation: created with a fresh secret on first start and kept from then
// on. Its values replace whatever the embedded configuration gives for them.
#include <cstdint>
#include <expected>
#include <string>

#include "common/error.hpp"

namespace vexo::config {

struct Settings {
  std::string access_secret;              // "accessSecret": HS256 signing secret of the local access tokens
  std::int64_t access_expire = 0;         // "accessExpire": access-token lifetime in seconds
  std::int64_t refresh_token_expire = 0;  // "refreshTokenExpire": refresh-token lifetime in seconds

  // Reads settings.json, creating the data directory first. A missing, unreadable or unparsable file is
  // replaced by a new secret with the default lifetimes (one warning unless missing); a blank secret alone
  // is replaced, keeping the lifetimes. The secret comes back trimmed; a good file is never rewritten.
  static std::expected<Settings, common::AppError> load();
  // Writes the record to settings.json (owner-only, replaced atomically), creating the directory first.
  std::expected<void, common::AppError> save() const;

  bool operator==(const Settings&) const = default;
};

namespace settings {

// Lifetime of both token kinds in a newly created settings.json: 365 days.
inline constexpr std::int64_t kDefaultLifetimeSeconds = 31536000;

// A new signing secret: 32 secure random bytes as 64 lower-case hexadecimal characters.
std::string generate_access_secret();

}  // namespace settings

}  // namespace vexo::config
