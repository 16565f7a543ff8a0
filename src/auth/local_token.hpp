#pragma once
// A local access token kept in an owner-only file: made once from 32 secure random bytes (64 hexadecimal
// characters) and read back on every later start. Local programs that may call the server read it from the
// file; the server compares what they present in constant time.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vexo::auth::local_token {

// The token of the file, creating the file (0600) when it is missing or does not hold a token.
std::expected<std::string, std::string> ensure(const std::filesystem::path& file);
// True when the presented token equals the expected one; the time taken does not depend on where they differ.
bool matches(std::string_view expected, std::string_view presented);
// The token of an Authorization header value "Bearer <token>" (scheme without regard to case).
std::optional<std::string_view> bearer_token(std::string_view header_value);

}  // namespace vexo::auth::local_token
