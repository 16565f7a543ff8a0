#pragma once
// The built vexo executable as a user runs it, headless, on a free port with a temporary data directory,
// configured before its first start the way a user's settings would leave it: one active credential profile
// of a model provider whose base URL points at a local fake. Ends the process (SIGTERM) on destruction and
// keeps what it printed, for the failure messages.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "net/http_client.hpp"
#include "platform/process.hpp"
#include "support/temp_dir.hpp"

namespace vexo::test::e2e {

// The credential profile written before start.
struct ProviderProfile {
  std::string provider = "deepseek";
  std::string api_key;
  std::string model;
  std::string base_url;
};

class RunningApp {
 public:
  // Seeds the database with the profile (when one is given), starts the executable with the extra environment
  // entries ("NAME=value") and waits until it accepts connections. ok() tells whether all of that worked;
  // error() says what did not. A test that lets the app replace its own program names a copy to run
  // instead of the built one.
  explicit RunningApp(const std::optional<ProviderProfile>& profile, std::vector<std::string> extra_env = {},
                      std::filesystem::path executable = {});
  ~RunningApp();
  RunningApp(const RunningApp&) = delete;
  RunningApp& operator=(const RunningApp&) = delete;

  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }
  std::uint16_t port() const { return port_; }
  const std::filesystem::path& data_dir() const { return data_.path(); }

  // An access token for user_id signed with the accessSecret the process wrote into settings.json.
  std::string access_token(const std::string& user_id) const;
  // A request to the local API (/api/v1 + path) with the bearer token.
  std::expected<net::HttpResponse, net::HttpError> api_get(const std::string& path, const std::string& token) const;
  // Any other method, with a JSON body when one is given.
  std::expected<net::HttpResponse, net::HttpError> api_call(const std::string& method, const std::string& path,
                                                            const std::string& token,
                                                            const std::optional<std::string>& json_body = {}) const;
  // A request with a JSON body (none when empty); the bearer token only when one is given.
  std::expected<net::HttpResponse, net::HttpError> api_send(const std::string& method, const std::string& path,
                                                            const std::string& body,
                                                            const std::optional<std::string>& token) const;
  std::string ws_url() const { return "ws://127.0.0.1:" + std::to_string(port_) + "/ws"; }
  // Everything the process printed so far (standard output and error together), and its last part.
  std::string output() const;
  std::string output_tail() const;
  // A request to the process (method, path from the root, extra headers, JSON body when non-empty).
  std::expected<net::HttpResponse, net::HttpError> request(const std::string& method, const std::string& path,
                                                           std::vector<net::HttpHeader> headers = {},
                                                           const std::string& body = "") const;
  // Sends SIGTERM and waits (SIGKILL after a generous grace); how the process ended.
  platform::process::ExitStatus terminate();
  // Kills the process at once (SIGKILL), as a crash or a power cut would end it.
  platform::process::ExitStatus kill_now();
  // Ends the process and starts it again on the same data directory and port; ok() tells whether it came up.
  bool restart();

 private:
  // Waits until the process answers requests other than 503 "server starting"; false when it never did.
  bool wait_until_serving() const;

  TempDir data_;
  TempDir logs_;
  std::uint16_t port_ = 0;
  std::string error_;
  std::vector<std::string> extra_env_;  // kept for restart()
  std::filesystem::path executable_;
  std::optional<platform::process::Process> process_;
  std::optional<platform::process::ExitStatus> ended_;
};

}  // namespace vexo::test::e2e
