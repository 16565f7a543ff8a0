#pragma once
// The browser settings start-up builds once and hands to the browser manager: two default profiles, one
// for a browser the application drives itself and one for the user's browser reached through the extension.
#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace vexo::browser {

struct BrowserProfile {
  std::string driver;                     // "vexo" (driven directly) or "extension"
  std::optional<std::string> executable;  // the browser program; unset in the defaults
  std::optional<std::string> color;       // "#rrggbb"
  std::optional<std::uint16_t> cdp_port;  // the developer-tools protocol port
  bool operator==(const BrowserProfile&) const = default;
};

struct BrowserSettings {
  std::optional<std::string> default_profile;
  std::map<std::string, BrowserProfile> profiles;
  std::uint16_t control_port = 9223;
  bool headless = false;
  bool no_sandbox = false;
  bool attach_only = false;
};

// The profiles "vexo" (driver "vexo", colour "#6366f1", port 9222) and "chrome" (driver "extension").
BrowserSettings default_profiles();

}  // namespace vexo::browser
