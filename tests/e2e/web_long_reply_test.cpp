// A long reply that reaches the page at once (the model answered faster than the page draws) is drawn a slice
// at a time; it still shows whole and in order, code highlighted, as streamed and after a reload.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "e2e/fake_completions.hpp"
#include "e2e/running_app.hpp"
#include "e2e/web_flow.hpp"

namespace vexo::test::e2e {
namespace {

using Json = nlohmann::json;

constexpr int kSections = 300;
constexpr const char* kFinalWords = "That was the whole long reply.";

std::string long_reply() {
  std::string text;
  for (int n = 1; n <= kSections; ++n) {
    const std::string id = std::to_string(n);
    text += "## Section " + id + "\n\nSome **words** about section " + id +
            ", with `code` and a [link](https://example.com/" + id + ").\n\n```js\nconst value" + id + " = " + id +
            " * 2; // doubled\nconsole.log(value" + id + ");\n```\n\n";
  }
  return text + kFinalWords;
}

TEST(WebUiLongReplyTest, AReplyArrivingAtOnceIsDrawnWholeAndInOrder) {
  if (!web_ui_built()) GTEST_SKIP() << "built without the web UI (VEXO_WEB_UI=OFF)";
  CompletionScript script;
  script.prompt_marker = "marker-long";
  script.answer_deltas = {long_reply()};
  FakeCompletions model(script);
  RunningApp app(
      ProviderProfile{.api_key = "sk-web-0123456789", .model = "deepseek-chat", .base_url = model.base_url()});
  ASSERT_TRUE(app.ok()) << app.error() << "\n" << app.output_tail();
  ASSERT_EQ(finish_first_run(app, kWebEmail, kWebPassword), "");

  const Json report = run_web_flow("long_reply", app, {kWebEmail, kWebPassword, kFinalWords});
  ASSERT_TRUE(report.value("ok", false)) << report.dump(2) << "\n" << app.output_tail();

  Json headings = Json::array();
  for (int n = 1; n <= kSections; ++n) headings.push_back("Section " + std::to_string(n));
  EXPECT_EQ(report["atFinalWords"]["headings"], headings);
  EXPECT_EQ(report["atFinalWords"]["code"], kSections);
  for (const char* when : {"streamed", "stored"}) {
    EXPECT_EQ(report[when]["headings"], headings) << when;
    EXPECT_EQ(report[when]["code"], kSections) << when;
  }
  EXPECT_EQ(report["streamed"]["highlighted"], kSections);
}

}  // namespace
}  // namespace vexo::test::e2e
