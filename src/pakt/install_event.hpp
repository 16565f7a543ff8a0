#pragma once
// A cloud app event ("installs" topic): an app installed for this installation, uninstalled or revoked.
#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace vexo::pakt {

struct InstallEvent {
  std::string type;        // "tool_installed", "tool_uninstalled", "tool_revoked"; other types do nothing
  std::string tool_id;     // the app key, for uninstall and revoke
  nlohmann::json payload;  // {"download_url": ...} for an install; null when absent

  // Reads the event strictly (type and tool_id required strings, a repeated key refused); the error is the
  // JSON reader's message.
  static std::expected<InstallEvent, std::string> parse(std::string_view json);
};

}  // namespace vexo::pakt
