#pragma once
// SandboxManager: the sandbox runtime's state. It keeps the start-up policy and decides network requests by
// it (denied patterns first, then allowed ones, then the ask callback, else no), runs the two filtering
// proxies, and confines commands: each confined run gets its own pair of proxy sockets, decided by that
// run's lists, whose refusals are recorded as violation lines under the run's tag.
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "net/tcp.hpp"
#include "sandbox/error.hpp"
#include "sandbox/lockdown/lockdown.hpp"
#include "sandbox/policy.hpp"
#include "sandbox/proxy/connection.hpp"
#include "sandbox/violation.hpp"

namespace vexo::sandbox {

struct NetworkRequest {
  std::string host;
  std::optional<std::uint16_t> port;
};
// Asks someone whether a request no rule decides may go ahead.
using AskCallback = std::function<bool(const NetworkRequest&)>;

// What the proxies of a run and of the manager connect with: resolution and the address rule.
struct NetworkOptions {
  std::shared_ptr<const net::tcp::Resolver> resolver = std::make_shared<net::tcp::SystemResolver>();
  proxy::AddressRule admit = proxy::is_public_address;
  std::filesystem::path runtimes_dir = "/tmp/vexo-runtimes";
  // The executable whose lockdown mode ends every confinement (sandbox/lockdown/); this program itself when empty.
  std::filesystem::path lockdown_program{};
  // The most processes and threads a confined command may have at once.
  std::uint64_t process_cap = lockdown::kDefaultProcessCap;
  // The dependency check; replaceable so start-up's handling of a missing tool can be shown.
  std::function<std::vector<std::string>()> missing_dependencies;
};

// The decision on one request under a policy's lists.
bool decide_by_policy(const SandboxPolicy& policy, const AskCallback& ask, const std::string& host, std::uint16_t port);

// A command made ready to run confined; keeps the run's proxies alive until it is destroyed (their
// sockets go with them).
struct WrappedCommand {
  std::string text;  // shell text
  std::string tag;   // the key of the run's violation lines
  std::shared_ptr<void> network;
};

class SandboxManager {
 public:
  explicit SandboxManager(NetworkOptions options = {});
  ~SandboxManager();

  // Stores the policy, checks the dependencies and starts the two proxies on 127.0.0.1; a second call
  // after a success changes nothing.
  std::expected<void, SandboxError> initialize(SandboxPolicy policy, AskCallback ask = {});
  bool initialized() const;

  // Decides under the start-up policy.
  bool decide_network_request(const std::string& host, std::uint16_t port) const;
  std::optional<std::uint16_t> http_proxy_port() const;
  std::optional<std::uint16_t> socks_proxy_port() const;

  // Wraps a shell command to run confined in run_dir. The policy's lists replace the manager's for this run.
  std::expected<WrappedCommand, SandboxError> wrap_command(const std::string& command,
                                                           const std::optional<SandboxPolicy>& policy,
                                                           const std::filesystem::path& run_dir);
  // The violation lines recorded under a run's tag.
  std::vector<std::string> violations_for(const std::string& tag) const;
  void forget_violations(const std::string& tag);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace vexo::sandbox
