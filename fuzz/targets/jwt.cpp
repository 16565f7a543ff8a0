// Access-token verification: the first input byte picks the clock, the rest is the token.
#include "auth/jwt.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "entry_point.hpp"

extern "C" int VEXO_FUZZ_ENTRY_POINT(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static constexpr std::string_view kSecret = "fuzz-secret-0123456789abcdef0123456789";
  const std::int64_t now = 1'700'000'000 + static_cast<std::int64_t>(data[0]) * 1'000'000;
  (void)vexo::auth::verify_token_at(std::string_view(reinterpret_cast<const char*>(data + 1), size - 1), kSecret, now);
  return 0;
}
