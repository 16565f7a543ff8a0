/*
 * Runs the real executable for a test and talks to it over loopback HTTP. The constructor picks a
 * port, seeds the database, spawns the process and waits in two stages, first for the listener and
 * then for the routes; a step that fails leaves its text in error_ and ends the start. restart()
 * repeats the spawn and both waits with the same folders, port and environment. terminate() and
 * kill_now() share ended_, so a process is ended once and its status is remembered.
 */
#include "e2e/running_app.hpp"

#include <algorithm>
#include <csignal>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "auth/jwt.hpp"
#include "db/pool.hpp"
#include "db/queries/provider_profiles.hpp"
#include "platform/env.hpp"
#include "shell/server_thread.hpp"
#include "support/free_port.hpp"

namespace vexo::test::e2e {

namespace {

namespace proc = platform::process;

// The profile goes in through the same queries the settings screens use, before the first start, into the
// database the executable then opens (and migrates further if it has to).
std::string app_seed_profile(const std::filesystem::path& data_dir, const ProviderProfile& profile) {
  // The result is an error text, empty on success, which the constructor stores in error_ as it
  // is. The path has to be the one the executable opens under VEXO_DATA_DIR.
  auto pool = db::open_database((data_dir / "data" / "vexo.db").string());
  if (!pool) return "open_database: " + pool.error().message();
  auto created =
      db::queries::create_auth_profile(*pool, "profile-e2e", "E2E provider", profile.provider, profile.api_key,
                                       profile.model, profile.base_url, 10, "api_key", std::nullopt);
  if (!created) return "create_auth_profile: " + created.error().message();
  return {};
}

// The executable with its output appended to a log file; exec keeps the process (and its group) the program's.
proc::Command app_command(const std::filesystem::path& executable, const std::filesystem::path& data_dir,
                          const std::filesystem::path& log, std::uint16_t port, std::vector<std::string> extra_env) {
  proc::Command command;
  command.program = "/bin/sh";
  // The paths reach the shell as $0 and $1 and are quoted there, so spaces in them do no harm.
  // Appending with ">>" keeps the output of earlier runs when restart() uses the same log.
  command.args = {"-c", "exec \"$0\" >>\"$1\" 2>&1", executable.string(), log.string()};
  command.cwd = data_dir;  // no .env above a temporary directory
  std::vector<std::string> env;
  // A name the test sets (PATH with a fake program first, say) replaces the inherited entry.
  const auto overridden = [&extra_env](const std::string& entry) {
    // The name keeps its "=", so an extra "PATH=/x" replaces "PATH=..." but leaves "PATH_INFO=..."
    // alone.
    const std::string name = entry.substr(0, entry.find('=') + 1);
    return std::ranges::any_of(extra_env, [&name](const std::string& extra) { return extra.starts_with(name); });
  };
  for (auto& entry : platform::env::snapshot()) {
    // Display variables and the developer's own VEXO_ settings are left out, so that the run does
    // not depend on the shell that started the test.
    if (entry.starts_with("DISPLAY=") || entry.starts_with("WAYLAND_DISPLAY=") || entry.starts_with("VEXO_") ||
        entry.starts_with("XDG_CONFIG_HOME=") || overridden(entry)) {
      continue;
    }
    env.push_back(std::move(entry));
  }
  env.push_back("VEXO_DATA_DIR=" + data_dir.string());
  // Start-up registers the browser host under the configuration folder: never the user's.
  env.push_back("XDG_CONFIG_HOME=" + (data_dir / "xdg-config").string());
  env.push_back("VEXO_PORT=" + std::to_string(port));
  env.push_back("VEXO_HEADLESS=1");
  env.push_back("NO_COLOR=1");
  // The update checker asks a closed loopback port unless the test names a release server.
  const bool release_server_given =
      std::ranges::any_of(extra_env, [](const std::string& entry) { return entry.starts_with("VEXO_RELEASE_URL="); });
  if (!release_server_given) env.push_back("VEXO_RELEASE_URL=http://127.0.0.1:9/releases");
  // Moving empties the entries, so this has to follow both checks that read extra_env.
  for (auto& entry : extra_env) env.push_back(std::move(entry));
  command.env = std::move(env);
  // The shell redirects the program's output to the log itself, so nothing is needed from these
  // streams.
  command.stdout_mode = proc::Stdio::Null;
  command.stderr_mode = proc::Stdio::Null;
  return command;
}

}  // namespace

RunningApp::RunningApp(const std::optional<ProviderProfile>& profile, std::vector<std::string> extra_env,
                       std::filesystem::path executable)
    : executable_(executable.empty() ? std::filesystem::path(VEXO_EXECUTABLE) : std::move(executable)) {
  port_ = test::free_port();
  if (port_ == 0) {
    error_ = "no free port";
    return;
  }
  if (profile) {
    // Assigns and tests in one step: a non-empty text ends the construction before any process is
    // spawned.
    if (error_ = app_seed_profile(data_.path(), *profile); !error_.empty()) return;
  }
  // Stored before the spawn because app_command takes its list by value and uses it up; the member
  // stays whole for restart().
  extra_env_ = std::move(extra_env);
  auto spawned =
      proc::Process::spawn(app_command(executable_, data_.path(), logs_.path() / "vexo.log", port_, extra_env_));
  if (!spawned) {
    error_ = spawned.error().message();
    return;
  }
  process_.emplace(std::move(*spawned));
  // A cold start on a loaded machine (migrations, model catalogue) can take a while: up to a minute.
  if (!shell::wait_for_server({.port = port_, .attempts = 240, .pause = std::chrono::milliseconds(250)})) {
    error_ = "the executable did not accept connections on port " + std::to_string(port_);
    return;
  }
  // An accepted connection is not enough, as the first requests could still meet a 503.
  if (!wait_until_serving())
    error_ = "the executable kept answering \"server starting\" on port " + std::to_string(port_);
}

// The listener accepts connections a moment before the routes are installed; until then every request is
// answered 503 "server starting".
bool RunningApp::wait_until_serving() const {
  // 240 tries with 250 ms pauses add up to a minute on top of the wait for the listener. A failed
  // request counts as not ready, while any status other than 503, even an error, counts as
  // serving.
  for (int attempt = 0; attempt < 240; ++attempt) {
    const auto health = request("GET", "/health");
    if (health && health->head.status != 503) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  return false;
}

// Members are destroyed after this body, so the process has been told to end and waited for before
// its data and log folders go. After an earlier terminate() or kill_now() it does nothing more.
RunningApp::~RunningApp() { (void)terminate(); }

bool RunningApp::restart() {
  (void)terminate();
  process_.reset();
  // Without this reset, terminate() would return the previous run's status and leave the new
  // process running.
  ended_.reset();
  // Nothing is seeded again: the data folder still holds what the previous run left.
  auto spawned =
      proc::Process::spawn(app_command(executable_, data_.path(), logs_.path() / "vexo.log", port_, extra_env_));
  if (!spawned) {
    error_ = spawned.error().message();
    return false;
  }
  process_.emplace(std::move(*spawned));
  if (!shell::wait_for_server({.port = port_, .attempts = 240, .pause = std::chrono::milliseconds(250)})) {
    error_ = "the executable did not accept connections again on port " + std::to_string(port_);
    return false;
  }
  if (!wait_until_serving()) {
    error_ = "the executable kept answering \"server starting\" on port " + std::to_string(port_);
    return false;
  }
  return true;
}

std::expected<net::HttpResponse, net::HttpError> RunningApp::request(const std::string& method, const std::string& path,
                                                                     std::vector<net::HttpHeader> headers,
                                                                     const std::string& body) const {
  net::HttpRequest request;
  request.method = method;
  request.url = "http://127.0.0.1:" + std::to_string(port_) + path;
  request.headers = std::move(headers);
  // Added after the caller's headers, with the same host and port as the URL.
  request.headers.push_back({"Host", "127.0.0.1:" + std::to_string(port_)});
  if (!body.empty()) {
    request.headers.push_back({"Content-Type", "application/json"});
    request.body = body;
  }
  return net::fetch(request);
}

proc::ExitStatus RunningApp::terminate() {
  // A second call returns the remembered status and sends no further signal.
  if (ended_) return *ended_;
  // Reached when the constructor failed before or during the spawn; the status is then a default
  // one.
  if (!process_) return {};
  ended_ = process_->kill(std::chrono::seconds(30));
  return *ended_;
}

proc::ExitStatus RunningApp::kill_now() {
  if (ended_) return *ended_;
  if (!process_) return {};
  // No grace period, unlike the 30 seconds in terminate(). The destructor later finds ended_ set
  // and leaves it at that.
  ended_ = process_->kill(std::chrono::milliseconds{0});
  return *ended_;
}

std::string RunningApp::access_token(const std::string& user_id) const {
  std::ifstream file(data_.path() / "settings.json");
  std::stringstream text;
  text << file.rdbuf();
  // Parsing without exceptions turns an absent or half-written file into a discarded value, and
  // the caller gets an empty token.
  const auto settings = nlohmann::json::parse(text.str(), nullptr, false);
  if (settings.is_discarded() || !settings.contains("accessSecret")) return {};
  // Whole seconds since the epoch; the token carries this time and one 3600 seconds later.
  const std::int64_t now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  auto token =
      auth::sign_token({"e2e@example.com", now + 3600, now, user_id}, settings["accessSecret"].get<std::string>());
  return token ? *token : std::string();
}

std::expected<net::HttpResponse, net::HttpError> RunningApp::api_get(const std::string& path,
                                                                     const std::string& token) const {
  return api_call("GET", path, token);
}

std::expected<net::HttpResponse, net::HttpError> RunningApp::api_call(
    const std::string& method, const std::string& path, const std::string& token,
    const std::optional<std::string>& json_body) const {
  net::HttpRequest request;
  request.method = method;
  // Presence decides here, not length: an empty string that is given still sets the JSON content
  // type, whereas request() and api_send() treat an empty body as none.
  if (json_body) {
    request.headers.push_back({"Content-Type", "application/json"});
    request.body = *json_body;
  }
  request.url = "http://127.0.0.1:" + std::to_string(port_) + "/api/v1" + path;
  request.headers.push_back({"Host", "127.0.0.1:" + std::to_string(port_)});
  request.headers.push_back({"Authorization", "Bearer " + token});
  return net::fetch(request);
}

std::expected<net::HttpResponse, net::HttpError> RunningApp::api_send(const std::string& method,
                                                                      const std::string& path, const std::string& body,
                                                                      const std::optional<std::string>& token) const {
  net::HttpRequest request;
  request.method = method;
  request.url = "http://127.0.0.1:" + std::to_string(port_) + "/api/v1" + path;
  request.headers.push_back({"Host", "127.0.0.1:" + std::to_string(port_)});
  // Without a token the header is left out altogether, so a test can make an unauthenticated call.
  if (token) request.headers.push_back({"Authorization", "Bearer " + *token});
  if (!body.empty()) {
    request.headers.push_back({"Content-Type", "application/json"});
    request.body = body;
  }
  return net::fetch(request);
}

std::string RunningApp::output() const {
  // Read afresh on each call, so the text grows while the process runs; a log that does not exist
  // yet gives an empty string.
  std::ifstream file(logs_.path() / "vexo.log");
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

std::string RunningApp::output_tail() const {
  const std::string all = output();
  constexpr std::size_t kTail = 16 * 1024;
  // Keeps the last 16384 bytes: of a 20000-byte log the first 3616 are cut.
  return all.size() > kTail ? all.substr(all.size() - kTail) : all;
}

}  // namespace vexo::test::e2e
