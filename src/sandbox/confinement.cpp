#include "sandbox/confinement.hpp"

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <system_error>

#include "common/text.hpp"
#include "platform/exe_lookup.hpp"
#include "platform/process.hpp"
#include "sandbox/lockdown/lockdown.hpp"
#include "sandbox/utils.hpp"

namespace vexo::sandbox {

namespace {

namespace fs = std::filesystem;

std::string confinement_quote(std::string_view word) {
  std::string out = "'";
  for (const char c : word) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

std::string confinement_join(const std::vector<std::string>& words) {
  std::string out;
  for (const auto& word : words) out += (out.empty() ? "" : " ") + confinement_quote(word);
  return out;
}

fs::path confinement_expand(const std::string& path, const fs::path& home) {
  if (path == "~") return home;
  if (path.starts_with("~/")) return home / path.substr(2);
  return path;
}

// One mount of the confinement, above the read-only root.
struct Mount {
  enum class Kind { Writable, ReadOnly, Hide, Blank };  // at one path, a later kind wins
  Kind kind;
  fs::path path;
};

// bwrap mounts in order and a later mount covers what lies below it, so shallower paths go first: a folder
// given inside a hidden one (the run's storage in the data directory) shows through, and a secret inside a
// writable folder stays hidden. At the same path the more restrictive mount goes last.
// Paths are compared where their links lead, as bwrap mounts them.
std::vector<Mount> ordered_mounts(std::vector<Mount> mounts) {
  for (auto& mount : mounts) {
    std::error_code ec;
    if (auto real = fs::canonical(mount.path, ec); !ec) mount.path = std::move(real);
  }
  const auto depth = [](const fs::path& path) { return std::distance(path.begin(), path.end()); };
  std::stable_sort(mounts.begin(), mounts.end(), [&](const Mount& a, const Mount& b) {
    const auto da = depth(a.path);
    const auto db = depth(b.path);
    return da != db ? da < db : a.kind < b.kind;
  });
  return mounts;
}

// Where local services listen: their socket files are one connect() away from a confined script even on a
// read-only root, so these folders are replaced by empty ones (abstract sockets are cut off with the network).
std::vector<fs::path> socket_directories() {
  std::vector<fs::path> candidates = {"/run", "/var/run", "/tmp/.X11-unix"};
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && *runtime == '/') {
    candidates.emplace_back(runtime);
  }
  std::vector<fs::path> out;
  for (const auto& candidate : candidates) {
    std::error_code ec;
    // A link such as /var/run -> /run is hidden where it leads; bwrap would follow it anyway.
    const fs::path real = fs::canonical(candidate, ec);
    if (ec || real == "/" || !fs::is_directory(real, ec)) continue;
    if (std::find(out.begin(), out.end(), real) == out.end()) out.push_back(real);
  }
  return out;
}

}  // namespace

DependencyReport check_dependencies() {
  DependencyReport report;
  const auto bwrap = platform::exe_lookup::find("bwrap");
  if (!bwrap) report.errors.emplace_back("bwrap not found");
  if (!platform::exe_lookup::find("socat")) report.errors.emplace_back("socat not found");
  if (!bwrap) return report;
  platform::process::Command probe;
  probe.program = bwrap->string();
  probe.args = {"--unshare-user", "--unshare-net", "--ro-bind", "/", "/", "true"};
  auto child = platform::process::Process::spawn(probe);
  if (!child) {
    report.errors.push_back("bwrap cannot create a sandbox: " + child.error().message());
    return report;
  }
  auto output = child->read_until_exit({.max_bytes = 4096, .timeout = std::chrono::seconds(10)});
  if (!output) {
    report.errors.push_back("bwrap cannot create a sandbox: " + output.error().message());
  } else if (!output->status.success()) {
    report.errors.push_back("bwrap cannot create a sandbox: " +
                            std::string(common::text::trim(common::text::to_utf8_lossy(output->err))));
  }
  return report;
}

std::string confined_command(const std::string& command, const SandboxPolicy& policy, const ConfinedRun& run) {
  // Its own user namespace also when bwrap needs none (run as root, or installed setuid): the lockdown's process
  // cap counts the processes of that namespace only.
  std::vector<std::string> args = {"bwrap",         "--unshare-user", "--unshare-net",
                                   "--unshare-pid", "--new-session",  "--die-with-parent"};
  args.insert(args.end(), {"--ro-bind", "/", "/", "--dev", "/dev", "--proc", "/proc", "--tmpfs", "/tmp"});
  std::error_code ec;
  std::vector<Mount> mounts;
  for (const auto& dir : socket_directories()) mounts.push_back({Mount::Kind::Hide, dir});
  mounts.push_back({Mount::Kind::Writable, run.run_dir});
  for (const auto& path : policy.allow_write) {
    const fs::path expanded = confinement_expand(remove_trailing_glob_suffix(path), run.home);
    // Devices come with the fresh /dev; paths that do not exist cannot be bound.
    if (expanded.string().starts_with("/dev/") || !fs::exists(expanded, ec)) continue;
    mounts.push_back({Mount::Kind::Writable, expanded});
  }
  if (!run.runtimes_dir.empty() && fs::exists(run.runtimes_dir, ec)) {
    mounts.push_back({Mount::Kind::ReadOnly, run.runtimes_dir});
  }
  for (const auto& path : policy.deny_write) {
    const fs::path expanded = confinement_expand(remove_trailing_glob_suffix(path), run.home);
    if (fs::exists(expanded, ec)) mounts.push_back({Mount::Kind::ReadOnly, expanded});
  }
  for (const auto& path : policy.deny_read) {
    const fs::path expanded = confinement_expand(remove_trailing_glob_suffix(path), run.home);
    if (fs::is_directory(expanded, ec)) {
      mounts.push_back({Mount::Kind::Hide, expanded});
    } else if (fs::exists(expanded, ec)) {
      mounts.push_back({Mount::Kind::Blank, expanded});
    }
  }
  for (const auto& mount : ordered_mounts(std::move(mounts))) {
    const std::string path = mount.path.string();
    switch (mount.kind) {
      case Mount::Kind::Writable:
        args.insert(args.end(), {"--bind", path, path});
        break;
      case Mount::Kind::ReadOnly:
        args.insert(args.end(), {"--ro-bind", path, path});
        break;
      case Mount::Kind::Hide:
        args.insert(args.end(), {"--tmpfs", path});
        break;
      case Mount::Kind::Blank:
        args.insert(args.end(), {"--ro-bind", "/dev/null", path});
        break;
    }
  }
  // Wherever the executable lives (a hidden folder included), inside it is at one known place.
  const fs::path lockdown_inside = run.run_dir / ".vexo-lockdown";
  args.insert(args.end(), {"--ro-bind", run.lockdown_program.string(), lockdown_inside.string()});
  const std::string http = "http://127.0.0.1:" + std::to_string(kInnerHttpPort);
  const std::string socks = "socks5h://127.0.0.1:" + std::to_string(kInnerSocksPort);
  const std::string cache = (run.run_dir / ".cache").string();
  const std::pair<std::string, std::string> env[] = {
      {"HTTP_PROXY", http},
      {"http_proxy", http},
      {"HTTPS_PROXY", http},
      {"https_proxy", http},
      {"ALL_PROXY", socks},
      {"all_proxy", socks},
      {"UV_CACHE_DIR", cache + "/uv"},
      {"BUN_INSTALL_CACHE_DIR", cache + "/bun"},
      {"npm_config_cache", cache + "/npm"},
  };
  for (const auto& [name, value] : env) args.insert(args.end(), {"--setenv", name, value});
  args.insert(args.end(), {"--chdir", run.run_dir.string()});

  // Inside: the two bridges, a wait until both listen, then the command under the lockdown (the bridges, started
  // before it, keep their Unix sockets).
  const auto bridge = [](std::uint16_t port, const fs::path& socket) {
    return "socat TCP-LISTEN:" + std::to_string(port) +
           ",bind=127.0.0.1,fork,reuseaddr UNIX-CONNECT:" + confinement_quote(socket.string()) + " >/dev/null 2>&1 &";
  };
  const auto ready = [](std::uint16_t port) {
    return "until socat -u OPEN:/dev/null TCP:127.0.0.1:" + std::to_string(port) + " 2>/dev/null; do sleep 0.01; done;";
  };
  const std::string locked = "exec " + confinement_join({lockdown_inside.string(), std::string(lockdown::kLockdownMode),
                                                         std::to_string(run.process_cap), "/bin/sh", "-c", command});
  const std::string inner = bridge(kInnerHttpPort, run.http_socket) + " " + bridge(kInnerSocksPort, run.socks_socket) +
                            " " + ready(kInnerHttpPort) + " " + ready(kInnerSocksPort) + " " + locked;
  args.insert(args.end(), {"--", "/bin/sh", "-c", inner});
  return confinement_join(args);
}

}  // namespace vexo::sandbox
