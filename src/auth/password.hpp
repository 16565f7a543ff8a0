#pragma once
// Password hashing with bcrypt ("$2b$", cost 12) through libxcrypt.
#include <expected>
#include <string>
#include <string_view>

namespace vexo::auth::password {

inline constexpr int kCost = 12;

// A bcrypt hash of the password with a fresh salt from the operating system. Only the first 72 bytes of
// the password take part, as bcrypt defines. Errors carry the hashing failure's text.
std::expected<std::string, std::string> hash(std::string_view password, int cost = kCost);

// True when the password matches the stored bcrypt hash. An empty or malformed hash never matches.
bool verify(std::string_view password, std::string_view stored_hash);

// True when the stored text has the form of a bcrypt hash that verify() can check.
bool verify_format(std::string_view stored_hash);

}  // namespace vexo::auth::password
