/*
 * Launches the reference MCP server as a node child process and polls its port until a test can
 * connect. The constructor only starts the process; when the spawn fails, process_ stays empty and
 * ready() returns false at once, so ready() has to succeed before url() is of use.
 */
#include "e2e/reference_mcp_server.hpp"

#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/env.hpp"
#include "shell/server_thread.hpp"

namespace vexo::test::e2e {

namespace {

namespace proc = platform::process;

const std::filesystem::path kReferencePackage =
    std::filesystem::path(VEXO_MCP_INTEROP_DIR) / "node_modules" / "@modelcontextprotocol" / "server-everything";

}  // namespace

bool reference_mcp_server_installed() { return std::filesystem::exists(kReferencePackage / "dist" / "index.js"); }

ReferenceMcpServer::ReferenceMcpServer(std::uint16_t port) : port_(port) {
  proc::Command command;
  command.program = "node";
  command.args = {(kReferencePackage / "dist" / "index.js").string(), "streamableHttp"};
  command.cwd = VEXO_MCP_INTEROP_DIR;
  auto env = platform::env::snapshot();
  // An inherited PORT is dropped so that the child sees one entry, the test's.
  std::erase_if(env, [](const std::string& entry) { return entry.starts_with("PORT="); });
  env.push_back("PORT=" + std::to_string(port_));
  command.env = std::move(env);
  command.stdout_mode = proc::Stdio::Null;
  command.stderr_mode = proc::Stdio::Null;
  if (auto spawned = proc::Process::spawn(command)) process_.emplace(std::move(*spawned));
}

bool ReferenceMcpServer::ready() const {
  if (!process_) return false;
  // 600 tries with 100 ms pauses: about a minute before giving up.
  for (int i = 0; i < 600; ++i) {
    if (shell::try_connect_loopback(port_)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

}  // namespace vexo::test::e2e
