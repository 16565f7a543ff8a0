#pragma once
// SandboxPolicy: what a confined command may reach and touch. The network lists decide the proxies'
// answers; the file-system lists shape the confinement.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vexo::sandbox {

struct SandboxPolicy {
  std::vector<std::string> allowed_domains{};       // domain patterns whose hosts may be reached
  std::vector<std::string> denied_domains{};        // tested before the allowed ones
  std::optional<std::uint16_t> http_proxy_port{};   // an external HTTP proxy instead of the filtering one
  std::optional<std::uint16_t> socks_proxy_port{};  // an external SOCKS proxy instead of the filtering one
  std::vector<std::string> deny_read{};             // paths the command must not read
  std::vector<std::string> allow_write{};           // paths the command may write
  std::vector<std::string> deny_write{};            // paths the command must not write, even inside allowed ones
};

}  // namespace vexo::sandbox
