#include "auth/password.hpp"

#include <crypt.h>
#include <openssl/crypto.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace vexo::auth::password {

namespace {

// crypt_data is over 32 KiB: keep it off the stack.
std::unique_ptr<crypt_data> new_crypt_data() {
  auto data = std::make_unique<crypt_data>();
  std::memset(data.get(), 0, sizeof(crypt_data));
  return data;
}

// bcrypt looks at 72 bytes at most and stops at a NUL; pass exactly what it will see.
std::string bcrypt_input(std::string_view password) {
  return std::string(password.substr(0, std::min<std::size_t>(password.size(), 72)));
}

// "$2b$12$" + 22 salt characters + 31 hash characters.
bool looks_like_bcrypt(std::string_view hash) {
  if (hash.size() != 60 || !hash.starts_with("$2") || hash[3] != '$' || hash[6] != '$') return false;
  return hash[2] == 'a' || hash[2] == 'b' || hash[2] == 'y';
}

}  // namespace

std::expected<std::string, std::string> hash(std::string_view password, int cost) {
  char setting[CRYPT_GENSALT_OUTPUT_SIZE];
  // A null random-bytes argument makes libxcrypt draw the salt from the operating system itself.
  if (crypt_gensalt_rn("$2b$", static_cast<unsigned long>(cost), nullptr, 0, setting, sizeof setting) == nullptr) {
    return std::unexpected(std::string(std::strerror(errno)));
  }
  auto data = new_crypt_data();
  const std::string input = bcrypt_input(password);
  const char* result = crypt_r(input.c_str(), setting, data.get());
  if (result == nullptr || result[0] == '*') return std::unexpected(std::string("bcrypt hashing failed"));
  return std::string(result);
}

bool verify(std::string_view password, std::string_view stored_hash) {
  if (!looks_like_bcrypt(stored_hash)) return false;
  auto data = new_crypt_data();
  const std::string input = bcrypt_input(password);
  const std::string setting(stored_hash);
  const char* result = crypt_r(input.c_str(), setting.c_str(), data.get());
  if (result == nullptr || result[0] == '*' || std::strlen(result) != stored_hash.size()) return false;
  return CRYPTO_memcmp(result, stored_hash.data(), stored_hash.size()) == 0;
}

bool verify_format(std::string_view stored_hash) { return looks_like_bcrypt(stored_hash); }

}  // namespace vexo::auth::password
