/*
 * Takes an app from its manifest to a registered, running process, returning at the first step
 * that fails. The registry supplies the revocation list, signing keys and clock, and receives the
 * finished record last, so a failed start inserts nothing.
 */
#include "pakt/launch.hpp"

#include "pakt/registry.hpp"
#include "pakt/signing.hpp"

namespace vexo::pakt::signing {

std::expected<void, PaktError> verify_and_launch(AppRegistry& registry, Manifest manifest,
                                                 const std::optional<std::filesystem::path>& package_path,
                                                 const std::filesystem::path& dir, bool user_app) {
  const std::string key = app_key(manifest);
  // Without a revocation list the check is skipped, but a lookup that fails stops the launch
  // rather than counting as "not revoked".
  if (auto* revocations = registry.revocations()) {
    auto revoked = revocations->is_revoked(key);
    if (!revoked) return std::unexpected(std::move(revoked.error()));
    if (*revoked) {
      // A user app's files are the user's: it is refused, not quarantined.
      if (!user_app) registry.quarantine(key, dir, "tool revoked by Corvanet");
      return std::unexpected(PaktError::revoked(key));
    }
  }
  // Verification needs all three: an installed app, a package path and configured signing keys. If
  // one is absent, the launch goes on unverified.
  if (!user_app && package_path && registry.signing_keys()) {
    auto public_key = registry.signing_keys()->get_key();
    if (!public_key) return std::unexpected(std::move(public_key.error()));
    if (auto verified = verify_package(dir, *public_key); !verified) {
      const std::string reason = "signature verification failed: " + verified.error().message();
      registry.quarantine(key, dir, reason);
      return std::unexpected(PaktError::signing(reason));
    }
  }
  auto process = AppRuntime::launch(dir, registry.clock());
  if (!process) return std::unexpected(std::move(process.error()));

  AppRuntime runtime;
  runtime.process = std::move(*process);
  // Copied before the next line moves the manifest away.
  runtime.provides = manifest.provides;
  runtime.manifest = std::move(manifest);
  runtime.dir = dir;
  runtime.package_path = package_path;
  runtime.user_app = user_app;
  registry.insert(key, std::move(runtime));
  return {};
}

}  // namespace vexo::pakt::signing
