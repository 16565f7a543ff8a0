#pragma once
// The native-messaging host registration: one manifest per browser naming this executable as the host
// "dev.corvanet.vexo", so a browser starts it as the extension's relay. On Linux the manifest file is the
// whole registration: NativeMessagingHosts/dev.corvanet.vexo.json under each browser's folder in
// $XDG_CONFIG_HOME (default ~/.config).
#include <array>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "browser/browser_error.hpp"

namespace vexo::browser::native_host {

inline constexpr std::string_view kHostName = "dev.corvanet.vexo";
inline constexpr std::string_view kManifestFileName = "dev.corvanet.vexo.json";
// The ids of the published extension, always allowed.
inline constexpr std::array<std::string_view, 2> kBuiltinExtensionIds{"ajpgngononecljhfmogdcakionidmcfk",
                                                                      "hdoknhnngkcfihijkfbhdhfoeaeepmhm"};

// "chrome-extension://<id>/".
std::string origin_of(std::string_view extension_id);
// The manifest folders in $XDG_CONFIG_HOME (default ~/.config): google-chrome, chromium,
// BraveSoftware/Brave-Browser, microsoft-edge, each with NativeMessagingHosts; empty when neither is known.
std::vector<std::filesystem::path> manifest_dirs();
// The manifest: pretty JSON (two-space indent, members sorted), no final line feed. The configured id is
// added to the two built-in origins when it is not empty and not one of them.
std::expected<std::string, BrowserError> manifest_text(std::string_view host_path, std::string_view extension_id);

// Writes the manifest into every folder it can; fails only when none was written.
std::expected<void, BrowserError> install(std::string_view host_path, std::string_view extension_id);
// True when the registration must be written again: no readable manifest, or one that does not parse,
// names another path or lacks an origin. Never fails.
bool verify(std::string_view host_path, std::string_view extension_id);

}  // namespace vexo::browser::native_host
