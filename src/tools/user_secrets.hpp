#pragma once
// Where a user keeps secrets that nothing acting for the model or a skill may read: credentials, keys and tokens
// in the home folder (one list for the os tool's guard and the sandbox's hidden paths), and the environment
// variables that carry them (kept from skill scripts).
#include <array>
#include <string_view>

namespace vexo::tools {

// Relative to the home folder.
inline constexpr std::array<std::string_view, 9> kHomeSecretEntries = {
    ".ssh",         ".aws",   ".config/gcloud",  ".azure", ".gnupg", ".docker/config.json",
    ".kube/config", ".npmrc", ".password-store",
};

// True for a name that holds KEY, SECRET, TOKEN, PASSWORD or CREDENTIAL in any letter case (so also
// GOOGLE_APPLICATION_CREDENTIALS), or begins with AWS_ or AZURE_.
bool is_secret_variable(std::string_view name);

}  // namespace vexo::tools
