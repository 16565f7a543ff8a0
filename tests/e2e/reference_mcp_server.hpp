#pragma once
// The reference MCP server (a node package under tests/mcp_interop, installed by scripts/deps.sh) over
// Streamable HTTP on 127.0.0.1, on a port of the test's choosing; it ends with the handle.
#include <cstdint>
#include <optional>
#include <string>

#include "platform/process.hpp"

namespace vexo::test::e2e {

// Whether the reference server's package is installed.
bool reference_mcp_server_installed();

class ReferenceMcpServer {
 public:
  explicit ReferenceMcpServer(std::uint16_t port);
  // Waits (generously: node starts slowly on a loaded machine) until the server accepts connections.
  bool ready() const;
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/mcp"; }
  std::uint16_t port() const { return port_; }

 private:
  std::uint16_t port_;
  std::optional<platform::process::Process> process_;
};

}  // namespace vexo::test::e2e
