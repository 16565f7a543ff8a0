// The keyboard in the app's dialog, in a real browser: "Chat settings" opens on its first field (in view, once
// the settings are drawn), keeps Tab and Shift+Tab inside, and Escape or Close gives focus back to its button.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "e2e/running_app.hpp"
#include "e2e/web_flow.hpp"

namespace vexo::test::e2e {
namespace {

using Json = nlohmann::json;

TEST(WebUiDialogsTest, ChatSettingsOpensOnItsFirstFieldKeepsTabInsideAndGivesFocusBack) {
  if (!web_ui_built()) GTEST_SKIP() << "built without the web UI (VEXO_WEB_UI=OFF)";
  RunningApp app(std::nullopt);
  ASSERT_TRUE(app.ok()) << app.error() << "\n" << app.output_tail();
  ASSERT_EQ(finish_first_run(app, kWebEmail, kWebPassword), "");

  const Json report = run_web_flow("dialogs", app, {kWebEmail, kWebPassword});
  ASSERT_TRUE(report.value("ok", false)) << report.dump(2) << "\n" << app.output_tail();
  EXPECT_EQ(report["pageErrors"], Json::array());

  EXPECT_EQ(report["firstField"], true) << report.dump(2);
  EXPECT_EQ(report["initialFocus"]["inView"], true) << report.dump(2);
  for (const char* direction : {"tabForward", "tabBackward"}) {
    SCOPED_TRACE(direction);
    EXPECT_EQ(report[direction]["leftDialog"], false) << report.dump(2);
    EXPECT_EQ(report[direction]["passedEnd"], true) << report.dump(2);
    EXPECT_EQ(report[direction]["backAtStart"], true) << report.dump(2);
  }
  EXPECT_EQ(report["openerFocused"], true) << report["afterEscape"].dump();
  EXPECT_EQ(report["openerFocusedAfterClose"], true);
}

}  // namespace
}  // namespace vexo::test::e2e
