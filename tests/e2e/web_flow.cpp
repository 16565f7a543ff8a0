#include "e2e/web_flow.hpp"

#include <chrono>
#include <filesystem>

#include "platform/process.hpp"

namespace vexo::test::e2e {

namespace {

const std::filesystem::path kWebDir = VEXO_WEB_DIR;
const std::filesystem::path kScreenshotDir = VEXO_WEB_SCREENSHOT_DIR;

}  // namespace

bool web_ui_built() {
#ifdef VEXO_WEB_UI_BUILT
  return true;
#else
  return false;
#endif
}

std::string finish_first_run(const RunningApp& app, const std::string& email, const std::string& password) {
  const nlohmann::json account{{"email", email}, {"password", password}, {"name", "Ada"}};
  auto admin = app.api_send("POST", "/setup/admin", account.dump(), std::nullopt);
  if (!admin || admin->head.status != 200)
    return "POST /setup/admin failed: " + (admin ? admin->body : admin.error().message);
  const auto token = nlohmann::json::parse(admin->body, nullptr, false).value("token", std::string());
  auto complete = app.api_send("POST", "/setup/complete", "", token);
  if (!complete || complete->head.status != 200) {
    return "POST /setup/complete failed: " + (complete ? complete->body : complete.error().message);
  }
  return {};
}

std::string sign_in_token(const RunningApp& app, const std::string& email, const std::string& password) {
  const nlohmann::json credentials{{"email", email}, {"password", password}};
  const auto login = app.api_send("POST", "/auth/login", credentials.dump(), std::nullopt);
  if (!login || login->head.status != 200) return {};
  return nlohmann::json::parse(login->body, nullptr, false).value("token", std::string());
}

std::string app_url(const RunningApp& app) { return "http://127.0.0.1:" + std::to_string(app.port()) + "/"; }

nlohmann::json run_web_flow(const std::string& flow, const RunningApp& app, const std::vector<std::string>& args) {
  namespace proc = platform::process;
  proc::Command command;
  command.program = "node";
  command.args = {(kWebDir / "tests" / (flow + ".mjs")).string(), app_url(app), kScreenshotDir.string()};
  command.args.insert(command.args.end(), args.begin(), args.end());
  command.cwd = kWebDir;
  auto child = proc::Process::spawn(command);
  if (!child) return {{"ok", false}, {"run_failure", child.error().message()}};
  auto output = child->read_until_exit({.max_bytes = 4 << 20, .timeout = std::chrono::seconds(240)});
  if (!output) return {{"ok", false}, {"run_failure", output.error().message()}};
  // The report is the last line the flow printed.
  std::string last = output->out;
  while (!last.empty() && last.back() == '\n') last.pop_back();
  if (const auto newline = last.rfind('\n'); newline != std::string::npos) last = last.substr(newline + 1);
  auto report = nlohmann::json::parse(last, nullptr, false);
  if (report.is_discarded() || !report.is_object()) {
    return {{"ok", false},
            {"run_failure", "exit " + std::to_string(output->status.code.value_or(-1))},
            {"stdout", output->out},
            {"stderr", output->err}};
  }
  return report;
}

}  // namespace vexo::test::e2e
