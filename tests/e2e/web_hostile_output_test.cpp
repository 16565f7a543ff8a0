// Model output is untrusted: a reply full of script, handlers, javascript: links, frames and raw HTML is drawn
// inert in a real browser, and one that names addresses to load (media, backgrounds, source sets, styles,
// embedded documents) makes the page load nothing from another origin. The server stores and sends the text
// as it came; the page alone defuses it.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "e2e/fake_completions.hpp"
#include "e2e/running_app.hpp"
#include "e2e/web_flow.hpp"

namespace vexo::test::e2e {
namespace {

using Json = nlohmann::json;

constexpr const char* kHostileReply =
    "Hello <script>window.__pwned = 'script'</script>\n\n"
    "<img src=x onerror=\"window.__pwned = 'img'\">\n\n"
    "[click me](javascript:window.__pwned='markdown-link')\n\n"
    "<a href=\"javascript:window.__pwned='raw-link'\">raw link</a>\n\n"
    "<div onmouseover=\"window.__pwned='hover'\" style=\"position:fixed;inset:0\">cover</div>\n\n"
    "<iframe src=\"javascript:parent.__pwned='frame'\"></iframe>\n\n"
    "<svg onload=\"window.__pwned='svg'\"></svg>\n\n"
    "<form action=\"javascript:window.__pwned='form'\"><button>Go</button></form>\n\n"
    "![tracker](https://example.invalid/pixel.png) ![x](javascript:window.__pwned='image')\n\n"
    "[titled](https://example.invalid/t \"a\\\" onmouseover=\\\"window.__pwned='title'\")\n\n"
    "<javascript:window.__pwned='autolink'> [data](data:text/html,<script>parent.__pwned='data'</script>)\n\n"
    "&lt;script&gt;window.__pwned='entity'&lt;/script&gt; and `<script>window.__pwned='code'</script>`\n\n"
    "```html\n<script>window.__pwned='fenced'</script>\n```\n\n"
    "[a site](https://example.invalid/page)\n\n"
    "<video src=\"https://example.invalid/video.mp4\" autoplay muted></video>\n\n"
    "<audio src=\"https://example.invalid/audio.mp3\" autoplay></audio>\n\n"
    "<table background=\"https://example.invalid/table.png\"><tr><td>cell</td></tr></table>\n\n"
    "<video poster=\"https://example.invalid/poster.png\"><source src=\"https://example.invalid/s.webm\">"
    "<track src=\"https://example.invalid/t.vtt\"></video>\n\n"
    "<picture><source srcset=\"https://example.invalid/p.png\"><img alt=\"pic\"></picture>\n\n"
    "<img alt=\"set\" srcset=\"https://example.invalid/set.png 2x\">\n\n"
    "<p style=\"background-image:url(https://example.invalid/style.png)\">styled</p>\n\n"
    "<a href=\"https://example.invalid/pinged\" ping=\"https://example.invalid/ping\">pinging link</a>\n\n"
    "<link rel=\"stylesheet\" href=\"https://example.invalid/sheet.css\">\n\n"
    "<object data=\"https://example.invalid/object.swf\"></object><embed src=\"https://example.invalid/embed\">\n\n"
    "<svg><image href=\"https://example.invalid/svg.png\"/><use "
    "xlink:href=\"https://example.invalid/u.svg#a\"/></svg>\n\n"
    "<td background=\"https://example.invalid/cell.png\">loose cell</td>\n\n"
    "The end of the hostile reply.";

TEST(WebUiHostileOutputTest, AReplyHoldingScriptRendersInert) {
  if (!web_ui_built()) GTEST_SKIP() << "built without the web UI (VEXO_WEB_UI=OFF)";
  CompletionScript script;
  script.prompt_marker = "marker-hostile";
  script.answer_deltas = {kHostileReply};
  FakeCompletions model(script);
  RunningApp app(
      ProviderProfile{.api_key = "sk-web-0123456789", .model = "deepseek-chat", .base_url = model.base_url()});
  ASSERT_TRUE(app.ok()) << app.error() << "\n" << app.output_tail();
  ASSERT_EQ(finish_first_run(app, "ada@example.com", "correct horse 1!"), "");

  const Json report = run_web_flow("hostile", app, {"ada@example.com", "correct horse 1!"});
  ASSERT_TRUE(report.value("ok", false)) << report.dump(2) << "\n" << app.output_tail();
  EXPECT_TRUE(report["pwned"].is_null()) << report.dump(2);
  EXPECT_EQ(report["urlUnchanged"], true);
  EXPECT_EQ(report["pages"], 1);
  EXPECT_EQ(report["dom"]["dangerous"], 0) << report.dump(2);
  EXPECT_EQ(report["dom"]["handlerAttributes"], Json::array());
  EXPECT_EQ(report["dom"]["media"], 0) << report.dump(2);
  EXPECT_EQ(report["dom"]["addressAttributes"], Json::array()) << report.dump(2);
  // Whatever the reply names, the page asked nothing of another origin (refused requests count too).
  const std::string origin = app_url(app);
  ASSERT_FALSE(report["requests"].empty()) << report.dump(2);
  for (const auto& url : report["requests"]) {
    EXPECT_TRUE(url.get<std::string>().starts_with(origin)) << url << " is not on " << origin;
  }
  for (const auto& link : report["dom"]["links"]) {
    const std::string href = link["href"].is_string() ? link["href"].get<std::string>() : "";
    EXPECT_TRUE(href.empty() || href.starts_with("https://")) << link.dump();
    EXPECT_EQ(link["target"], "_blank");
  }
  EXPECT_NE(report["dom"]["text"].get<std::string>().find("a site"), std::string::npos);
  // Character references stand for their characters, which stay text.
  EXPECT_NE(report["dom"]["text"].get<std::string>().find("<script>window.__pwned='entity'</script>"),
            std::string::npos)
      << report.dump(2);

  // The hostile text did reach the page as sent: the server keeps it verbatim.
  const auto stored =
      app.api_get("/chats/" + report["session"].get<std::string>() + "/messages", app.access_token("u"));
  ASSERT_TRUE(stored.has_value());
  EXPECT_NE(stored->body.find("<script>"), std::string::npos) << stored->body;
}

}  // namespace
}  // namespace vexo::test::e2e
