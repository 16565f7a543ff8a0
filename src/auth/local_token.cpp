/*
 * Keeps one access token in a file and checks what callers present against it. ensure supplies the
 * expected token, bearer_token cuts the presented one out of a header value, and matches compares
 * the two.
 */
#include "auth/local_token.hpp"

#include <openssl/crypto.h>

#include "common/fs.hpp"
#include "common/random.hpp"

namespace vexo::auth::local_token {

namespace {

// The match is exact: upper-case digits or a trailing newline (65 characters) make ensure write a
// new token.
bool token_is_well_formed(std::string_view text) {
  return text.size() == 64 && text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

}  // namespace

std::expected<std::string, std::string> ensure(const std::filesystem::path& file) {
  if (auto content = common::fs::read_file(file); content && token_is_well_formed(*content)) {
    // Narrowing the mode is best effort: a failure is ignored and the token is still returned.
    std::error_code ignored;
    std::filesystem::permissions(file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                                 ignored);
    return std::string(*content);
  }
  std::string token = common::random::hex_token(32);
  using std::filesystem::perms;
  if (auto written = common::fs::write_file_atomic(file, token, perms::owner_read | perms::owner_write); !written) {
    return std::unexpected("cannot write " + file.string() + ": " + written.error().message());
  }
  return token;
}

bool matches(std::string_view expected, std::string_view presented) {
  // An empty expected token matches nothing, not even an empty one. Equal sizes are also required
  // because CRYPTO_memcmp reads the same number of bytes from both.
  if (expected.empty() || expected.size() != presented.size()) return false;
  return CRYPTO_memcmp(expected.data(), presented.data(), expected.size()) == 0;
}

std::optional<std::string_view> bearer_token(std::string_view header_value) {
  constexpr std::string_view kScheme = "bearer ";
  if (header_value.size() <= kScheme.size()) return std::nullopt;
  for (std::size_t i = 0; i < kScheme.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(header_value[i])) != kScheme[i]) return std::nullopt;
  }
  // The result is a view into header_value and lives no longer than its buffer. "Bearer abc" gives
  // "abc"; "Bearer " alone was refused above.
  return header_value.substr(kScheme.size());
}

}  // namespace vexo::auth::local_token
