/*
 * Decides network requests against a policy's domain lists and turns shell commands into confined
 * ones whose traffic goes through filtering proxies. initialize checks the dependencies and then
 * sets up one HTTP and one SOCKS endpoint on loopback; wrap_command fails until that has
 * succeeded. Each wrapped run gets two more proxies on Unix sockets in its run directory, with a
 * decider holding that run's own policy. Both kinds of proxy end in decide_by_policy on their
 * connection threads, so deciders capture what they need instead of reading the manager's state.
 */
#include "sandbox/manager.hpp"

#include <atomic>

#include "common/random.hpp"
#include "sandbox/confinement.hpp"
#include "sandbox/proxy/http.hpp"
#include "sandbox/proxy/socks.hpp"
#include "sandbox/utils.hpp"

namespace vexo::sandbox {

namespace fs = std::filesystem;

namespace {

// The two proxies of one confined run, on Unix sockets in its directory.
struct RunNetwork {
  std::unique_ptr<proxy::ProxyServer> http;
  std::unique_ptr<proxy::ProxyServer> socks;
};

fs::path manager_home() {
  const char* home = std::getenv("HOME");
  return home != nullptr && *home != '\0' ? fs::path(home) : fs::path("/");
}

}  // namespace

// mutex guards the policy, the callback, the ports and the initialized flag; network_lock guards
// only the deciders' policy copy. The latter two are shared pointers, so a decider on a proxy
// thread needs neither this object nor mutex. Where both locks are taken, mutex comes first.
struct SandboxManager::State {
  NetworkOptions options;
  mutable std::mutex mutex;
  std::optional<SandboxPolicy> policy;
  std::shared_ptr<std::mutex> network_lock = std::make_shared<std::mutex>();
  std::shared_ptr<SandboxPolicy> network_policy;  // the deciders' copy, read under network_lock
  AskCallback ask;
  std::shared_ptr<ViolationStore> violations = std::make_shared<ViolationStore>();
  // Declared after the policy copy and the violation store and so destroyed before them: the
  // proxies join their threads while those still exist.
  std::unique_ptr<proxy::ProxyServer> http;
  std::unique_ptr<proxy::ProxyServer> socks;
  std::optional<std::uint16_t> http_port;
  std::optional<std::uint16_t> socks_port;
  bool initialized = false;

  // Leaves on_blocked empty, so refusals by the manager's own two proxies are not recorded;
  // wrap_command fills it in for a run.
  proxy::ProxyEnv env(proxy::NetworkDecider decide) const {
    proxy::ProxyEnv out;
    out.decide = std::move(decide);
    out.resolver = options.resolver;
    out.admit = options.admit;
    return out;
  }
};

// A host that matches both lists is refused, because the denied patterns return first. A host that
// matches neither gets the callback's answer, or no when there is no callback. The port plays no
// part in the matching and reaches only the callback and the log. Callers hold no lock here, since
// the callback may block.
bool decide_by_policy(const SandboxPolicy& policy, const AskCallback& ask, const std::string& host,
                      std::uint16_t port) {
  for (const auto& pattern : policy.denied_domains) {
    if (matches_domain_pattern(host, pattern)) {
      debug_log("Denied by config rule: " + host);
      return false;
    }
  }
  for (const auto& pattern : policy.allowed_domains) {
    if (matches_domain_pattern(host, pattern)) {
      debug_log("Allowed by config rule: " + host);
      return true;
    }
  }
  const std::string where = host + ":" + std::to_string(port);
  if (ask) {
    debug_log("No matching config rule, asking user: " + where);
    const bool yes = ask(NetworkRequest{host, port});
    debug_log((yes ? "User allowed: " : "User denied: ") + where);
    return yes;
  }
  debug_log("No matching config rule, denying: " + host);
  return false;
}

SandboxManager::SandboxManager(NetworkOptions options) : state_(std::make_unique<State>()) {
  state_->options = std::move(options);
  if (!state_->options.missing_dependencies) {
    state_->options.missing_dependencies = [] { return check_dependencies().errors; };
  }
  if (state_->options.lockdown_program.empty()) {
    std::error_code ec;
    // The error-code overload does not throw; on failure the path stays empty, which wrap_command
    // later reports.
    state_->options.lockdown_program = fs::read_symlink("/proc/self/exe", ec);
  }
}

SandboxManager::~SandboxManager() = default;

std::expected<void, SandboxError> SandboxManager::initialize(SandboxPolicy policy, AskCallback ask) {
  std::lock_guard lock(state_->mutex);
  if (state_->initialized) return {};
  state_->policy = policy;
  if (ask) state_->ask = std::move(ask);
  // Runs before this call binds a port. Errors "a" and "b" are reported together as "a, b".
  if (const auto errors = state_->options.missing_dependencies(); !errors.empty()) {
    std::string joined;
    for (const auto& error : errors) joined += (joined.empty() ? "" : ", ") + error;
    return std::unexpected(SandboxError(SandboxError::Kind::DependencyNotAvailable, joined));
  }
  state_->network_policy = std::make_shared<SandboxPolicy>(policy);
  // The policy is copied under network_lock and the lock dropped before deciding; otherwise one
  // callback waiting for an answer would hold up the decisions of other connections.
  const auto decider = [lock = state_->network_lock, shared = state_->network_policy, ask = state_->ask](
                           const std::string& host, std::uint16_t port) {
    SandboxPolicy copy;
    {
      std::lock_guard guard(*lock);
      copy = *shared;
    }
    return decide_by_policy(copy, ask, host, port);
  };
  if (policy.http_proxy_port) {
    debug_log("Using external HTTP proxy on port " + std::to_string(*policy.http_proxy_port));
    state_->http_port = policy.http_proxy_port;
  } else {
    auto listener = net::tcp::Listener::bind_loopback();
    if (!listener)
      return std::unexpected(SandboxError(SandboxError::Kind::ProxyServer, "HTTP proxy bind: " + listener.error()));
    // The port must be read before the next line moves the listener into the server.
    state_->http_port = listener->port();
    state_->http = proxy::serve_http_proxy(std::move(*listener), state_->env(decider));
    debug_log("HTTP proxy listening on localhost:" + std::to_string(*state_->http_port));
  }
  if (policy.socks_proxy_port) {
    debug_log("Using external SOCKS proxy on port " + std::to_string(*policy.socks_proxy_port));
    state_->socks_port = policy.socks_proxy_port;
  } else {
    auto listener = net::tcp::Listener::bind_loopback();
    if (!listener)
      return std::unexpected(SandboxError(SandboxError::Kind::ProxyServer, "SOCKS bind: " + listener.error()));
    state_->socks_port = listener->port();
    state_->socks = proxy::serve_socks_proxy(std::move(*listener), state_->env(decider));
    debug_log("SOCKS proxy listening on localhost:" + std::to_string(*state_->socks_port));
  }
  // Set last, so a failure above leaves the manager uninitialized and a later call tries again.
  state_->initialized = true;
  debug_log("Network infrastructure initialized");
  return {};
}

bool SandboxManager::initialized() const {
  std::lock_guard lock(state_->mutex);
  return state_->initialized;
}

// Before initialize has stored a network policy the lists are empty, so without a callback the
// answer is no. Both locks are released before the decision, as the callback may block.
bool SandboxManager::decide_network_request(const std::string& host, std::uint16_t port) const {
  SandboxPolicy copy;
  AskCallback ask;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->network_policy) {
      std::lock_guard guard(*state_->network_lock);
      copy = *state_->network_policy;
    }
    ask = state_->ask;
  }
  return decide_by_policy(copy, ask, host, port);
}

std::optional<std::uint16_t> SandboxManager::http_proxy_port() const {
  std::lock_guard lock(state_->mutex);
  return state_->http_port;
}

std::optional<std::uint16_t> SandboxManager::socks_proxy_port() const {
  std::lock_guard lock(state_->mutex);
  return state_->socks_port;
}

std::expected<WrappedCommand, SandboxError> SandboxManager::wrap_command(const std::string& command,
                                                                         const std::optional<SandboxPolicy>& policy,
                                                                         const fs::path& run_dir) {
  SandboxPolicy effective;
  AskCallback ask;
  {
    std::lock_guard lock(state_->mutex);
    if (!state_->initialized) {
      return std::unexpected(SandboxError(SandboxError::Kind::InitializationFailed, "sandbox manager not initialized"));
    }
    // A given policy is used whole, not merged: a list it leaves empty is empty for this run even
    // if the start-up policy fills it.
    effective = policy ? *policy : state_->policy.value_or(SandboxPolicy{});
    ask = state_->ask;
  }
  const std::string tag = "run-" + common::random::hex_token(8);
  auto violations = state_->violations;
  // The policy and callback are captured by value because proxy threads call this after
  // wrap_command has returned.
  proxy::ProxyEnv env = state_->env([effective, ask](const std::string& host, std::uint16_t port) {
    return decide_by_policy(effective, ask, host, port);
  });
  env.on_blocked = [violations, tag](const std::string& host, std::uint16_t port) {
    violations->add(tag, "blocked network access to " + host + ":" + std::to_string(port));
  };
  if (state_->options.lockdown_program.empty()) {
    return std::unexpected(SandboxError(SandboxError::Kind::InitializationFailed, "this program's path is unknown"));
  }
  ConfinedRun run{
      run_dir,        run_dir / ".vexo-http.sock",      run_dir / ".vexo-socks.sock", state_->options.runtimes_dir,
      manager_home(), state_->options.lockdown_program, state_->options.process_cap};
  // Both sockets are bound before the command text is built, so they exist by the time the command
  // can run.
  auto http = net::tcp::Listener::bind_unix(run.http_socket);
  if (!http) return std::unexpected(SandboxError(SandboxError::Kind::NetworkBridgeFailed, http.error()));
  auto socks = net::tcp::Listener::bind_unix(run.socks_socket);
  if (!socks) return std::unexpected(SandboxError(SandboxError::Kind::NetworkBridgeFailed, socks.error()));
  auto network = std::make_shared<RunNetwork>();
  network->http = proxy::serve_http_proxy(std::move(*http), env);
  network->socks = proxy::serve_socks_proxy(std::move(*socks), env);
  // The pointer to void still destroys a RunNetwork, since make_shared fixed the deleter; that
  // ends both proxies.
  return WrappedCommand{confined_command(command, effective, run), tag, std::move(network)};
}

std::vector<std::string> SandboxManager::violations_for(const std::string& tag) const {
  return state_->violations->lines_for(tag);
}

void SandboxManager::forget_violations(const std::string& tag) { state_->violations->forget(tag); }

}  // namespace vexo::sandbox
