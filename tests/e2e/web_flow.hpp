#pragma once
// Runs one browser flow of web/tests/ (node with playwright-core driving Debian's chromium) against a
// running app, and returns what the flow reported. The flow saves a screenshot of its last page under the
// build tree.
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "e2e/running_app.hpp"

namespace vexo::test::e2e {

// The administrator every browser flow makes and signs in as. Shared so that test files built together in one
// unity batch do not each define their own.
inline constexpr const char* kWebEmail = "ada@example.com";
inline constexpr const char* kWebPassword = "correct horse 1!";

// Whether this build embeds the web UI (VEXO_WEB_UI); the browser tests skip when it does not.
bool web_ui_built();

// The flow's JSON report: {"ok": true, ...} when it passed, else {"ok": false, "error", "step"} or
// {"ok": false, "run_failure", "stdout", "stderr"} when it could not run at all.
nlohmann::json run_web_flow(const std::string& flow, const RunningApp& app, const std::vector<std::string>& args = {});

// Makes the administrator through the setup routes and completes first run, as the wizard would; an empty
// text when that worked, else what failed.
std::string finish_first_run(const RunningApp& app, const std::string& email, const std::string& password);

// The access token of that account's sign-in through /auth/login; empty when the sign-in failed.
std::string sign_in_token(const RunningApp& app, const std::string& email, const std::string& password);

// The root URL of the app, as a browser opens it.
std::string app_url(const RunningApp& app);

}  // namespace vexo::test::e2e
