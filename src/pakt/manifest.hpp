#pragma once
// The manifest of a package ("manifest.json"): what the package is, what it provides and what it may do.
// Reading checks the JSON shape only (required keys, types, repeated keys); validate() enforces the naming,
// capability and permission rules every installed or launched app must pass.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pakt/error.hpp"

namespace vexo::pakt {

// The signature block inside a manifest. It is carried, not verified: the package check reads signatures.json.
struct ManifestSignature {
  std::string algorithm;
  std::string key_id;
  std::string binary_hash;
  std::string manifest_signature;
  std::string binary_signature;
};

struct OAuthRequirement {
  std::string provider;
  std::vector<std::string> scopes;
};

struct Manifest {
  std::string id;
  std::string name;  // a name beginning with "@" is a qualified name, @org/type/name
  std::string version;
  std::string type;
  std::string description;
  std::string author;
  std::string code;
  std::vector<std::string> tags;
  std::string runtime = "local";
  std::string protocol = "grpc";
  std::optional<ManifestSignature> signature;
  std::uint32_t startup_timeout = 0;  // seconds; 0 means the launch's default
  std::vector<std::string> provides;
  std::vector<std::string> permissions;
  std::vector<std::string> overrides;
  std::vector<OAuthRequirement> oauth;
  std::vector<std::string> implements;

  // Reads JSON text (one value, only white space after it); the error is the JSON reader's message with its
  // line and column.
  static std::expected<Manifest, std::string> parse(std::string_view json);
  // Reads a manifest file: Io when it cannot be read or is not UTF-8, Json when it does not parse.
  static std::expected<Manifest, PaktError> from_file(const std::filesystem::path& path);
  // The naming, capability, permission and start-up rules, in order; the first failure as PaktError::Manifest.
  std::expected<void, PaktError> validate() const;
};

// The key an app is known by: its name when that is a qualified name ("@..."), otherwise its id.
std::string app_key(const Manifest& manifest);

// A tool id handed in from outside (uninstall, revoke) or formed from a manifest names directories below the
// apps folder: it may hold "/" between components, but no empty, "." or ".." component (uninstalling "." would
// take every app), no leading "/", no backslash and no NUL. Fails with PaktError::Manifest "invalid tool id: <id>".
std::expected<void, PaktError> check_tool_id(std::string_view id);

}  // namespace vexo::pakt
