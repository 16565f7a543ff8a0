#pragma once
// The package check: the manifest and the native executable of an app directory must carry the maker's
// Ed25519 signatures listed in its "signatures.json", and the executable must match its SHA-256 digest.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "pakt/ed25519.hpp"
#include "pakt/error.hpp"

namespace vexo::pakt::signing {

// "signatures.json": the executable's lower-case hex SHA-256 and base64 signatures of the manifest bytes and
// of the whole executable.
struct SignaturesFile {
  std::string binary_hash;
  std::string manifest_signature;
  std::string binary_signature;
};

// Reads signatures.json strictly; with binary_members_optional the two executable members may be left out
// (packages without an executable). The error is the JSON reader's message.
std::expected<SignaturesFile, std::string> parse_signatures(std::string_view json,
                                                            bool binary_members_optional = false);

// Verifies app_dir's "manifest.json" and executable (found as sandbox::find_binary finds it) against its
// "signatures.json". Every failure is PaktError::Signing with the step's text, except a missing executable
// (NotFound from find_binary). Logs "signatures verified" on success.
std::expected<void, PaktError> verify_package(const std::filesystem::path& app_dir, const ed25519::PublicKey& key);

// The same check over bytes read from a package archive, before anything is unpacked. Without an executable
// the binary members of signatures.json are optional and only the manifest is checked.
std::expected<void, PaktError> verify_package_bytes(std::string_view signatures_json, std::string_view manifest,
                                                    std::optional<std::string_view> binary,
                                                    const ed25519::PublicKey& key);

}  // namespace vexo::pakt::signing
