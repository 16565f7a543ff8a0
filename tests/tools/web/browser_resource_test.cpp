/*
 * Drives the browser and devtools resources against a real BrowserManager whose extension side is
 * played by the fixture. A call goes from the resource through the manager's bridge into a request
 * channel; a worker thread takes it out, records it and hands the scripted answer back to the
 * bridge, which lets the call return. Tests then compare the tool result and, through sent(), what
 * reached the extension. Since sent() stops the worker, it comes after the calls that need an
 * answer.
 */
#include "tools/web/browser_resource.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "browser/manager.hpp"

namespace vexo::tools::web_tool {
namespace {

using Json = nlohmann::json;
using namespace std::chrono_literals;

// A browser manager whose bridge has one scripted extension connection that records each request and
// answers it as the test sets.
class BrowserResourceTest : public ::testing::Test {
 protected:
  BrowserResourceTest() {
    browser::BridgeOptions options;
    // Turned off so that the fixture does not depend on which browser the machine has as its
    // default.
    options.detect_default_browser = false;
    options.poll_interval = 5ms;
    manager_ = std::make_shared<browser::BrowserManager>(browser::default_profiles(), "/tmp/browser", options);
  }
  // Stops the worker and unregisters the connection while the manager and the channel still exist.
  ~BrowserResourceTest() override { disconnect(); }

  void connect() {
    requests_ = std::make_shared<browser::RequestChannel>(browser::kRequestChannelSize);
    connection_ = manager_->bridge()->register_connection("unknown", requests_);
    // Started last, because the thread reads the channel and the connection id without a lock and
    // both must be set by then. A request that arrives earlier waits in the channel.
    worker_ = std::jthread([this](std::stop_token stop) {
      // A stop request makes receive return nothing, which ends the loop and lets the thread be
      // joined.
      while (auto request = requests_->receive(stop)) {
        // Recorded before the answer is given, so once a call has its answer its request is
        // already in the list.
        sent_.push_back({request->tool, request->args});
        manager_->bridge()->handle_response(connection_, request->id, answer_(*request));
      }
    });
  }
  void disconnect() {
    // Assigning an empty jthread requests a stop and joins the old thread. This has to come before
    // the channel is reset, as the worker still uses that pointer.
    worker_ = {};
    // The channel pointer also tells whether there is a connection, so disconnecting twice or
    // without a connect does nothing.
    if (requests_) manager_->bridge()->unregister(connection_);
    requests_.reset();
  }
  ToolResult browser(Json input) { return browser_resource(manager_.get(), waits_, input); }
  ToolResult devtools(Json input) { return devtools_resource(manager_.get(), input); }
  // The requests the extension received (tool name, arguments).
  std::vector<std::pair<std::string, Json>> sent() {
    // Joins the worker first, so the list can be read without a lock. Afterwards no request is
    // answered until connect() is called again.
    worker_ = {};
    auto out = sent_;
    sent_.clear();
    return out;
  }

  std::shared_ptr<browser::BrowserManager> manager_;
  BrowserWaits waits_{3s, 200ms};
  // Runs on the worker thread. Tests replace it only between calls, when no request is waiting for
  // an answer, and so need no lock.
  std::function<browser::ToolOutcome(const browser::ToolRequest&)> answer_ = [](const browser::ToolRequest&) {
    return Json{{"text", "ok"}};
  };

 private:
  std::shared_ptr<browser::RequestChannel> requests_;
  std::uint64_t connection_ = 0;
  std::vector<std::pair<std::string, Json>> sent_;
  std::jthread worker_;
};

TEST_F(BrowserResourceTest, ActionsBecomeToolNamesWithOnlyTheirOwnArguments) {
  connect();
  struct Case {
    Json input;
    std::string tool;
    Json args;
  };
  // Some actions are sent under another tool name: key as press, fill as form_input, snapshot as
  // read_page, back as go_back. Arguments that do not belong to the action are dropped, like the
  // url given to fill, but an allowed argument that is null is passed on as null.
  const std::vector<Case> cases = {
      {{{"action", "key"}, {"key", "Enter"}, {"repeat", 3}}, "press", {{"key", "Enter"}, {"repeat", 3}}},
      {{{"action", "fill"}, {"ref", "ref_3"}, {"value", "hi"}, {"url", "x"}},
       "form_input",
       {{"ref", "ref_3"}, {"value", "hi"}}},
      {{{"action", "scroll"}, {"direction", "down"}}, "scroll", {{"direction", "down"}}},
      {{{"action", "snapshot"}, {"depth", nullptr}, {"filter", "interactive"}},
       "read_page",
       {{"depth", nullptr}, {"filter", "interactive"}}},
      {{{"action", "click"}, {"x", 1}, {"y", 2}, {"text", "t"}}, "click", {{"x", 1}, {"y", 2}}},
      {{{"action", "back"}, {"url", "x"}}, "go_back", Json::object()},
      {{{"action", "close"}}, "close_tab", Json::object()},
      {{{"action", "new_tab"}, {"url", "https://a.test"}}, "new_tab", {{"url", "https://a.test"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(browser(c.input), ToolResult::ok("ok")) << c.input;
  const auto requests = sent();
  // Must hold before the loop, which pairs requests and cases by index.
  ASSERT_EQ(requests.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(requests[i], std::make_pair(cases[i].tool, cases[i].args)) << cases[i].input;
  }
}

TEST_F(BrowserResourceTest, RefusalsComeBeforeAnythingIsSent) {
  const std::string not_connected =
      "Browser extension not connected. Install the Vexo Chrome/Brave extension and make sure Vexo is running.";
  EXPECT_EQ(browser({{"action", "launch"}}), ToolResult::error(not_connected)) << "the connection is checked first";
  // Status is a question about the connection, so a missing extension is a normal answer here and
  // not an error.
  EXPECT_EQ(browser({{"action", "status"}}),
            ToolResult::ok("Browser extension connected: false\nInstall the Vexo Chrome/Brave extension and make sure "
                           "Vexo is running."));
  EXPECT_EQ(devtools({{"action", "console"}}), ToolResult::error("Browser extension not connected."));

  connect();
  EXPECT_EQ(browser({{"action", "status"}}),
            ToolResult::ok("Browser extension connected: true\nReady. Use read_page to see the current page."));
  EXPECT_EQ(
      browser({{"action", "launch"}}),
      ToolResult::error("Browser action 'launch' is not supported via extension. Available: navigate, read_page, "
                        "click, double_click, triple_click, right_click, hover, fill, form_input, type, select, "
                        "screenshot, scroll, scroll_to, press, drag, go_back, go_forward, wait, evaluate, list_tabs"));
  const auto no_url = ToolResult::error(
      "new_tab requires a URL. Use navigate to change the current tab, or new_tab with a specific URL.");
  // A blank page, an empty text and a value that is not a string are refused just like a missing
  // url.
  for (const Json& url : {Json("about:blank"), Json(""), Json(5)}) {
    EXPECT_EQ(browser({{"action", "new_tab"}, {"url", url}}), no_url) << url;
  }
  EXPECT_EQ(browser({{"action", "new_tab"}}), no_url);
  EXPECT_EQ(devtools({{"action", "status"}}),
            ToolResult::error(
                "Unknown devtools action 'status'. Available: console, source, storage, dom, cookies, performance"));
  // The extension was connected for these calls, so an empty list shows that each refusal was made
  // before the request was sent.
  EXPECT_TRUE(sent().empty());

  // Without a manager even status is an error, unlike status with a manager but no extension.
  EXPECT_EQ(browser_resource(nullptr, waits_, {{"action", "status"}}).is_error, true);
}

TEST_F(BrowserResourceTest, AnswersAreShapedByWhatTheyHold) {
  connect();
  struct Case {
    Json input;
    Json answer;
    ToolResult result;
  };
  ToolResult with_image = ToolResult::ok("shot");
  with_image.image = "data:image/png;base64,AAAA";
  // The image is split off into a data URL only when a text comes with it; otherwise the whole
  // answer is returned as compact JSON. A page read gives the page content, or an empty text if
  // there is none. The JSON library sorts object keys, so b and a come out as a and b.
  const std::vector<Case> cases = {
      {{{"action", "screenshot"}}, {{"text", "shot"}, {"screenshot", {{"data", "AAAA"}}}}, with_image},
      {{{"action", "screenshot"}},
       {{"screenshot", {{"data", "AAAA"}}}},
       ToolResult::ok(R"({"screenshot":{"data":"AAAA"}})")},
      {{{"action", "snapshot"}}, {{"pageContent", "tree"}}, ToolResult::ok("tree")},
      {{{"action", "read_page"}}, {{"other", 1}}, ToolResult::ok("")},
      {{{"action", "list_tabs"}}, {{"tabs", {{{"b", 1}, {"a", 2}}}}}, ToolResult::ok(R"({"tabs":[{"a":2,"b":1}]})")},
  };
  for (const auto& c : cases) {
    // Holds the row by reference, so it must be replaced once the loop is over, as happens below
    // before the next request.
    answer_ = [&](const browser::ToolRequest&) { return c.answer; };
    EXPECT_EQ(browser(c.input), c.result) << c.input;
  }
  answer_ = [](const browser::ToolRequest&) { return Json{{"b", 1}, {"a", {1}}}; };
  // Devtools answers are printed with an indent of two, unlike the compact browser ones, and the
  // ref is dropped because it is not an argument of cookies.
  EXPECT_EQ(devtools({{"action", "cookies"}, {"url", "https://a.test"}, {"ref", "x"}}),
            ToolResult::ok("{\n  \"a\": [\n    1\n  ],\n  \"b\": 1\n}"));
  answer_ = [](const browser::ToolRequest&) { return std::unexpected("No tab with id 4"); };
  EXPECT_EQ(browser({{"action", "click"}}), ToolResult::error("Browser action failed: No tab with id 4"));
  EXPECT_EQ(devtools({{"action", "dom"}}), ToolResult::error("DevTools action failed: No tab with id 4"));
  const auto requests = sent();
  ASSERT_GE(requests.size(), 6u);
  // The five table rows took indexes 0 to 4, so the cookies call is at 5.
  EXPECT_EQ(requests[5], std::make_pair(std::string("devtools_cookies"), Json({{"url", "https://a.test"}})));
}

TEST_F(BrowserResourceTest, ARecentlyDroppedExtensionIsWaitedForBriefly) {
  // Connecting and dropping again leaves the bridge in a different state from never having
  // connected, and the error text below shows it.
  connect();
  disconnect();
  EXPECT_EQ(browser({{"action", "navigate"}, {"url", "https://a.test"}}),
            ToolResult::error("Browser extension reconnecting \u2014 try again in a moment."));
  // Devtools gives its plain answer even just after a drop.
  EXPECT_EQ(devtools({{"action", "console"}}), ToolResult::error("Browser extension not connected."));

  // Only an upper bound: the connection returns after about 50 ms, and the waiting call should
  // then go through.
  waits_.reconnect_timeout = 30s;
  // This thread sets the fixture's connection members. As a local it is joined when the test body
  // ends, before the fixture's destructor uses them.
  std::jthread reconnect([this] {
    std::this_thread::sleep_for(50ms);
    connect();
  });
  EXPECT_EQ(browser({{"action", "navigate"}, {"url", "https://a.test"}}), ToolResult::ok("ok"));
}

}  // namespace
}  // namespace vexo::tools::web_tool
