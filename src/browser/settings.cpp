/*
 * Supplies the default browser settings: two named profiles, with default_profile unset and every
 * other setting at its header default.
 */
#include "browser/settings.hpp"

namespace vexo::browser {

BrowserSettings default_profiles() {
  BrowserSettings settings;
  settings.profiles.emplace("vexo", BrowserProfile{"vexo", std::nullopt, "#6366f1", 9222});
  settings.profiles.emplace("chrome", BrowserProfile{"extension", std::nullopt, std::nullopt, std::nullopt});
  return settings;
}

}  // namespace vexo::browser
