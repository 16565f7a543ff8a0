#pragma once
// The proof key of an OAuth sign-in: a random verifier (also used for the state) and its S256 challenge.
#include <cstddef>
#include <string>
#include <string_view>

namespace vexo::common::pkce {

// That many random bytes as unpadded URL-safe base64.
std::string random_url_text(std::size_t bytes);

// The verifier's SHA-256 as unpadded URL-safe base64.
std::string challenge(std::string_view verifier);

}  // namespace vexo::common::pkce
