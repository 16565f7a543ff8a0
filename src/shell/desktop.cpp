#include "shell/desktop.hpp"

#include <charconv>
#include <filesystem>
#include <iostream>
#include <memory>
#include <stop_token>
#include <thread>
#include <variant>

#include "common/clock.hpp"
#include "common/log.hpp"
#include "config/data_dir.hpp"
#include "config/defaults.hpp"
#include "config/settings.hpp"
#include "platform/env.hpp"
#include "platform/single_instance.hpp"
#include "shell/env_file.hpp"
#include "shell/server_thread.hpp"
#include "shell/signals.hpp"
#include "shell/window_state.hpp"

namespace vexo::shell {

namespace {

bool desktop_env_set(std::string_view name) {
  auto value = platform::env::var(name);
  return value && !value->empty();
}

std::optional<std::uint16_t> desktop_port_override() {
  auto text = platform::env::var("VEXO_PORT");
  if (!text || text->empty()) return std::nullopt;
  unsigned value = 0;
  const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), value);
  if (error != std::errc() || end != text->data() + text->size() || value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

// Waits until this process's own server listens or has ended, at most `bound`.
void desktop_await_listening(const ServerThread& server, std::chrono::milliseconds bound) {
  std::stop_source either;
  const std::stop_callback on_listening(server.listening(), [&either] { either.request_stop(); });
  const std::stop_callback on_finished(server.finished(), [&either] { either.request_stop(); });
  common::SystemClock::instance().sleep_for(bound, either.get_token());
}

// The failure of this process's own server, once it is either listening or has ended (at most 15 s).
std::optional<std::string> desktop_server_failure(const ServerThread& server) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (!server.listening().stop_requested() && !server.finished().stop_requested() &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (auto error = server.error()) return error->message();
  return std::nullopt;
}

// Becomes the running instance, or hands this start to the one that runs (true: this process is done).
bool desktop_hand_over(std::span<const std::string> args, const std::filesystem::path& cwd,
                       const DesktopRunner& windows, std::unique_ptr<platform::InstanceListener>& listener) {
  const auto data = config::data_dir();
  const auto socket = platform::instance_socket_path(kAppId, data ? *data : std::filesystem::path("."));
  auto claimed = platform::claim_instance(socket, platform::SecondStart{{args.begin(), args.end()}, cwd.string()},
                                          [raise = windows.raise_main](platform::SecondStart) { raise(); });
  if (!claimed) {
    VLOG_WARN(kShellTarget, "single-instance check failed: " + claimed.error());
    return false;
  }
  if (std::holds_alternative<platform::HandedOver>(*claimed)) return true;
  listener = std::move(std::get<platform::PrimaryInstance>(*claimed).listener);
  return false;
}

}  // namespace

std::expected<config::Config, std::string> load_run_config() {
  auto loaded = config::Config::from_yaml(config::embedded_config_text());
  if (!loaded) return std::unexpected("failed to load config: " + loaded.error().message());
  config::Config cfg = std::move(*loaded);
  if (auto port = desktop_port_override()) {
    cfg.port = *port;
  } else if (platform::env::raw("VEXO_PORT")) {
    return std::unexpected(std::string("failed to load config: VEXO_PORT is not a port number"));
  }
  auto settings = config::Settings::load();
  if (!settings) return std::unexpected("failed to load settings: " + settings.error().message());
  cfg.auth.access_secret = settings->access_secret;
  cfg.auth.access_expire = settings->access_expire;
  cfg.auth.refresh_token_expire = settings->refresh_token_expire;
  return cfg;
}

bool headless_requested() {
  auto headless = platform::env::var("VEXO_HEADLESS");
  if (headless && *headless == "1") return true;
  return !desktop_env_set("DISPLAY") && !desktop_env_set("WAYLAND_DISPLAY");
}

int run_desktop(std::span<const std::string> args, const WindowsLoader& load_windows) {
  std::error_code cwd_error;
  const auto cwd = std::filesystem::current_path(cwd_error);
  if (!cwd_error) load_env_file(cwd);
  common::log::init_from_env();

  auto cfg = load_run_config();
  if (!cfg) {
    std::cerr << cfg.error() << std::endl;
    return kFatalExitCode;
  }
  if (auto dir = config::defaults::ensure_data_dir(); !dir) {
    std::cerr << "failed to create data directory: " << dir.error().message() << std::endl;
    return kFatalExitCode;
  }

  std::optional<DesktopRunner> windows;
  if (!headless_requested()) {
    if (!load_windows) {
      VLOG_INFO(kShellTarget, "desktop windows are not built; serving without windows until stopped");
    } else if (auto loaded = load_windows()) {
      windows = std::move(*loaded);
    } else {
      // A server the browser can reach is better than no app at all.
      VLOG_ERROR(kShellTarget,
                 "the desktop windows cannot be shown; serving without windows until stopped: " + loaded.error());
    }
  }
  const bool with_windows = windows.has_value();
  // Signals are taken by one watcher thread; block them before the server starts its threads.
  block_termination_signals();
  std::unique_ptr<platform::InstanceListener> instance;
  if (with_windows && desktop_hand_over(args, cwd_error ? std::filesystem::path(".") : cwd, *windows, instance)) {
    return 0;
  }
  const std::uint16_t port = cfg->port;
  // The server prints its own banner and ready line only when windows do not own the process.
  ServerThread server(std::move(*cfg), /*quiet=*/with_windows);
  // The watcher thread outlives this function, so it only ever touches the shared stop source.
  auto shutdown = std::make_shared<std::stop_source>();
  watch_termination_signals([shutdown, quit = with_windows ? windows->quit : nullptr](int) {
    shutdown->request_stop();
    if (quit) quit(0);
  });
  const std::stop_callback forward(shutdown->get_token(), [&server] { server.request_stop(); });
  // The first readiness probe waits, for at most one pause, until the server says it listens: the probes'
  // pauses bound the wait for a server that is slow, they should not hold back the window of one that is quick.
  desktop_await_listening(server, ReadinessWait{}.pause);
  wait_for_server(ReadinessWait{.port = port}, server.finished());

  if (with_windows) {
    const WindowsLaunch launch{
        .port = port, .server_error = desktop_server_failure(server), .saved = load_window_state()};
    const int code = windows->run(launch);
    instance.reset();
    return code;
  }

  server.wait();
  if (server.error()) return 1;
  VLOG_INFO(kShellTarget, "server stopped");
  return 0;
}

}  // namespace vexo::shell
