#pragma once
// The one way an app is started: revocation check, package verification (installed apps with a package),
// process start, socket wait, then the record in the registry.
#include <expected>
#include <filesystem>
#include <optional>

#include "pakt/error.hpp"
#include "pakt/manifest.hpp"

namespace vexo::pakt {
class AppRegistry;
}

namespace vexo::pakt::signing {

// A revoked key quarantines an installed app ("tool revoked by Corvanet") and fails Revoked; a user app is
// refused the same way but its files are left alone. A failed verification quarantines with "signature
// verification failed: " + the error and fails Signing with that text.
std::expected<void, PaktError> verify_and_launch(AppRegistry& registry, Manifest manifest,
                                                 const std::optional<std::filesystem::path>& package_path,
                                                 const std::filesystem::path& dir, bool user_app);

}  // namespace vexo::pakt::signing
