// Every page of the web UI, in the light and the dark theme, in a real browser: no serious or critical finding
// of the accessibility checker (highlighted code included), every shell served with its
// Content-Security-Policy and no page refused by it, a script injected into the page kept from running, and the
// chat page's skip link leading to the message box.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "e2e/fake_completions.hpp"
#include "e2e/running_app.hpp"
#include "e2e/web_flow.hpp"

namespace vexo::test::e2e {
namespace {

using Json = nlohmann::json;

constexpr const char* kCodeReply =
    "Here is some code.\n\n"
    "```js\n// adds one\nconst limit = 42;\nfunction next(value) {\n  return value === null ? 'none' : value + 1;\n}\n"
    "console.log(next(limit), true);\n```\n\n"
    "```python\n# doubles\ndef double(x):\n    return x * 2 if x else None  # none\nprint(\"twice\", "
    "double(21))\n```\n\n"
    "```bash\nfor f in *.txt; do echo \"$f\"; done  # each file\n```\n";

TEST(WebUiEveryPageTest, AccessibleInBothThemesUnderThePagePolicy) {
  if (!web_ui_built()) GTEST_SKIP() << "built without the web UI (VEXO_WEB_UI=OFF)";
  CompletionScript script;
  script.prompt_marker = "marker-pages";
  script.answer_deltas = {kCodeReply};
  FakeCompletions model(script);
  RunningApp app(
      ProviderProfile{.api_key = "sk-web-0123456789", .model = "deepseek-chat", .base_url = model.base_url()});
  ASSERT_TRUE(app.ok()) << app.error() << "\n" << app.output_tail();

  const Json report = run_web_flow("every_page", app, {kWebEmail, kWebPassword});
  ASSERT_TRUE(report.value("ok", false)) << report.dump(2) << "\n" << app.output_tail();
  EXPECT_EQ(report["pageErrors"], Json::array()) << report.dump(2);

  // Both themes of the wizard's two steps, of twelve pages, of the chat with code and of the sign-in page.
  EXPECT_EQ(report["findings"].size(), 2u * (2u + 12u + 1u + 1u)) << report["findings"].dump(2);
  for (const auto& [page, findings] : report["findings"].items()) {
    EXPECT_EQ(findings, Json::array()) << page << ": " << findings.dump(2);
  }

  // Every shell came with the policy for this server's own name and its one inline script.
  const std::string socket = "connect-src 'self' ws://127.0.0.1:" + std::to_string(app.port()) + ";";
  std::set<std::string> paths;
  for (const auto& shell : report["shells"]) {
    paths.insert(shell["path"].get<std::string>());
    ASSERT_TRUE(shell["policy"].is_string()) << shell.dump();
    const std::string policy = shell["policy"];
    EXPECT_NE(policy.find("script-src 'self' 'sha256-"), std::string::npos) << policy;
    EXPECT_NE(policy.find(socket), std::string::npos) << policy;
    EXPECT_NE(policy.find("style-src 'self';"), std::string::npos) << policy;
  }
  for (const char* deep : {"/setup", "/signin", "/", "/settings", "/skills", "/store", "/prompt"}) {
    EXPECT_TRUE(paths.contains(deep)) << deep;
  }

  // No page needs what the policy refuses. Chromium reports the style attributes of the markup the pages
  // clone their elements from, and applies them to the clones all the same; nothing else may be refused.
  for (const auto& [page, violations] : report["violations"].items()) {
    for (const auto& violation : violations) {
      EXPECT_EQ(violation["directive"], "style-src-attr") << page << ": " << violation.dump();
    }
  }

  // An injected script and handler do not run, and the browser says the policy stopped them.
  EXPECT_TRUE(report["injected"]["ran"].is_null()) << report["injected"].dump();
  bool refused_script = false;
  for (const auto& directive : report["injected"]["violations"]) {
    refused_script = refused_script || directive.get<std::string>().starts_with("script-src");
  }
  EXPECT_TRUE(refused_script) << report["injected"].dump();

  // The keyboard's first stop on the chat page skips to the message box.
  EXPECT_EQ(report["skipLink"], "Skip to the message box");
  EXPECT_EQ(report["afterSkip"], "composer-input");
}

}  // namespace
}  // namespace vexo::test::e2e
