/*
 * Drives the message tool through its three resources, owner, notify and sms, with a migrated test
 * database, a fake script runner and a fake notifier. A call builds a new tool over the fixture's
 * parts, so chats, notifications and recorded requests outlive the call and can be inspected
 * afterwards. The facilities argument picks the platform path: the default takes the Linux
 * commands, four true flags take PowerShell. Outcomes must be pushed to the runner before the call
 * that consumes them.
 */
#include "tools/message_tool/message_tool.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "notify/notify.hpp"
#include "support/fake_notifier.hpp"
#include "support/fake_script_runner.hpp"
#include "support/migrated_db.hpp"
#include "support/powershell_literal.hpp"

namespace vexo::tools::message_tool {
namespace {

using Json = nlohmann::json;

class MessageToolTest : public ::testing::Test {
 protected:
  // The notifier is installed through a free function and not passed to the tool, so TearDown has
  // to replace it or this fixture's fake would stay installed for the next test.
  void SetUp() override { notify::use_notifier(notifier_); }
  void TearDown() override { notify::use_notifier(nullptr); }

  MessageTool tool(platform::Facilities facilities = {}) const {
    return MessageTool(MessageParts{db_.pool(), runner_, facilities});
  }
  ToolResult call(const Json& input, platform::Facilities facilities = {}) const {
    return tool(facilities).execute({}, input, {});
  }

  test::MigratedDb db_;
  std::shared_ptr<test::FakeScriptRunner> runner_ = std::make_shared<test::FakeScriptRunner>();
  std::shared_ptr<test::FakeNotifier> notifier_ = std::make_shared<test::FakeNotifier>();
};

TEST_F(MessageToolTest, RoutingAndRefusalsAnswerTheirTexts) {
  // A missing resource is inferred from the action: notify goes to owner, alert and dnd_status to
  // notify, read to sms. "send" fits more than one, so the resource stays empty, which explains
  // the double space in its message. Resource names are case-sensitive, and a text that is not a
  // string counts as missing. For sms the action is checked first, so "delete" is reported as
  // unknown and not as unsupported.
  const std::vector<std::pair<Json, ToolResult>> cases = {
      {{{"text", "x"}}, ToolResult::error("Failed to parse input: missing field `action`")},
      {{{"action", "send"}, {"text", "x"}},
       ToolResult::error("Resource  not available. Available: owner, notify, sms")},
      {{{"resource", "Notify"}, {"action", "send"}, {"text", "x"}},
       ToolResult::error("Resource Notify not available. Available: owner, notify, sms")},
      {{{"action", "notify"}, {"text", ""}}, ToolResult::error("text is required")},
      {{{"resource", "notify"}, {"action", "send"}, {"text", 5}}, ToolResult::error("text is required")},
      {{{"action", "alert"}}, ToolResult::error("text is required for alert")},
      {{{"resource", "notify"}, {"action", ""}},
       ToolResult::error("Unknown action '' for notify resource. Available: send, alert, speak, dnd_status")},
      {{{"resource", "notify"}, {"action", "speak"}, {"text", "hi"}},
       ToolResult::error("speak has moved to the os tool: os(resource: \"tts\", action: \"speak\", text: \"...\")")},
      {{{"action", "read"}, {"phone", "+1555"}}, ToolResult::error("SMS not supported on this platform")},
      {{{"resource", "sms"}, {"action", "send"}, {"limit", 3}},
       ToolResult::error("SMS not supported on this platform")},
      {{{"resource", "sms"}, {"action", "delete"}},
       ToolResult::error("Unknown action 'delete' for sms resource. Available: send, conversations, read, search")},
      {{{"action", "dnd_status"}}, ToolResult::ok("unavailable")},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(call(input), expected) << input;
  // None of the cases above may leave a trace: no script, no toast and no chat row.
  EXPECT_TRUE(runner_->requests().empty());
  EXPECT_TRUE(notifier_->shown().empty());
  EXPECT_EQ(db_.value("SELECT COUNT(*) FROM chats"), "0");
}

TEST_F(MessageToolTest, OwnerNotificationsAppendToTheCompanionChatAndRaiseAToast) {
  EXPECT_EQ(call({{"action", "notify"}, {"text", "-u critical"}}), ToolResult::ok("Notified owner: -u critical"));
  EXPECT_EQ(call({{"resource", "owner"}, {"action", "alert"}, {"text", "<b>x</b>"}}),
            ToolResult::ok("Notified owner: <b>x</b>"));
  // Two notifications must share one chat, so the count stays at 1 after the second call.
  EXPECT_EQ(db_.value("SELECT COUNT(*) || '|' || title FROM chats WHERE user_id = 'companion-default'"), "1|Companion");
  // The inner select sorts by rowid, so the joined string shows the messages in the order they
  // were written.
  EXPECT_EQ(db_.value("SELECT group_concat(role || ':' || content, ',') FROM (SELECT role, content FROM chat_messages "
                      "ORDER BY rowid)"),
            "assistant:-u critical,assistant:<b>x</b>");
  const auto shown = notifier_->shown();
  ASSERT_EQ(shown.size(), 2u);
  // Every text stands after "--", so it cannot become an option; the body's markup is escaped.
  EXPECT_EQ(shown[0].linux_argv,
            (std::vector<std::string>{"notify-send", "--app-name=Vexo", "--", "Vexo", "-u critical"}));
  EXPECT_EQ(shown[1].linux_argv.back(), "&lt;b&gt;x&lt;/b&gt;");
}

TEST_F(MessageToolTest, ANotificationIsStoredForTheLocalUserAndShown) {
  EXPECT_EQ(call({{"resource", "notify"}, {"action", "send"}, {"title", "Build"}, {"text", "Done"}}),
            ToolResult::ok("Notification sent: Done"));
  // An empty title is stored as it is, which gives the two adjacent colons in the expected row.
  EXPECT_EQ(call({{"resource", "notify"}, {"action", "send"}, {"title", ""}, {"text", "Quiet"}}),
            ToolResult::ok("Notification sent: Quiet"));
  // The join drops a notification whose user_id has no row in users, so a wrong owner would show
  // up as a missing entry. IFNULL is needed because a NULL read_at would turn the whole
  // concatenation into NULL, and group_concat skips NULLs.
  EXPECT_EQ(db_.value("SELECT group_concat(type || ':' || title || ':' || body || ':' || IFNULL(read_at, 'unread'), "
                      "',') FROM (SELECT * FROM notifications n JOIN users u ON u.id = n.user_id ORDER BY n.rowid)"),
            "info:Build:Done:unread,info::Quiet:unread");
  const auto shown = notifier_->shown();
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].linux_argv, (std::vector<std::string>{"notify-send", "--app-name=Vexo", "--", "Build", "Done"}));
}

TEST_F(MessageToolTest, TheWindowsAlertCarriesItsTextsAsSingleQuotedData) {
  const platform::Facilities windows{true, true, true, true};
  // Left unescaped, the first quote and parenthesis would close the literal and the Show call, and
  // the rest would run as a command.
  const std::string hostile = "'); Start-Process calc; ('";
  runner_->push_outcome(0, "OK\r\n");
  EXPECT_EQ(call({{"action", "alert"}, {"title", "It\u2019s $HOME"}, {"text", hostile}}, windows),
            ToolResult::ok("OK"));
  const auto requests = runner_->requests();
  ASSERT_EQ(requests.size(), 1u);
  ASSERT_EQ(requests[0].command.program, "powershell");
  const std::string& script = requests[0].command.args.at(2);
  EXPECT_TRUE(script.starts_with("$ErrorActionPreference = 'Stop'\n")) << script;
  EXPECT_NE(script.find("''); Start-Process calc; (''"), std::string::npos) << script;
  // Adding 5 skips "Show(" so that reading starts at the opening quote of the text.
  const auto text = test::read_ps_single(script, script.find("Show(") + 5);
  ASSERT_TRUE(text) << script;
  EXPECT_EQ(text->value, hostile);
  // The end position lies just past the closing quote, so adding 2 steps over the comma and space
  // to the title's literal.
  const auto title = test::read_ps_single(script, text->end + 2);
  ASSERT_TRUE(title) << script;
  EXPECT_EQ(title->value, "It\u2019s $HOME");
  // Nothing but the closing parenthesis may follow the title, which shows that neither text broke
  // out of its quotes.
  EXPECT_EQ(script.substr(title->end), ")");
}

TEST_F(MessageToolTest, ThePowerShellRuleOfTheMessageTool) {
  const platform::Facilities windows{true, true, true, true};
  // On exit code 0 the trimmed output is the answer, or "OK" when it is empty, and the error
  // stream is dropped. On another exit code the trimmed error stream alone is reported, so "out"
  // disappears. A child that could not start gets a different prefix.
  const std::vector<std::pair<test::FakeScriptRunner::Answer, ToolResult>> cases = {
      {platform::ScriptOutcome{0, "", ""}, ToolResult::ok("OK")},
      {platform::ScriptOutcome{0, "  QuietHours : 1 \n", "ignored"}, ToolResult::ok("QuietHours : 1")},
      {platform::ScriptOutcome{1, "out", " boom\n"}, ToolResult::error("PowerShell error: boom")},
      {std::unexpected(platform::ScriptError{platform::ScriptError::Kind::StartFailed, "No such file"}),
       ToolResult::error("Failed to run PowerShell: No such file")},
  };
  for (const auto& [answer, expected] : cases) {
    runner_->push(answer);
    EXPECT_EQ(call({{"action", "dnd_status"}}, windows), expected) << expected.content;
  }
  EXPECT_NE(runner_->requests().back().command.args.at(2).find("quiethourssettings"), std::string::npos);
  // The explicit length of 3 keeps the NUL inside the string; without it the text would end after
  // "a".
  EXPECT_EQ(call({{"action", "alert"}, {"text", std::string("a\0b", 3)}}, windows),
            ToolResult::error("Failed to run PowerShell: script contains a NUL character"));
  // The count still equals the number of cases, so the script with the NUL did not reach the
  // runner.
  EXPECT_EQ(runner_->requests().size(), cases.size());
}

TEST_F(MessageToolTest, TheLinuxAlertIsOneZenityCallWithoutMarkup) {
  // NotAvailable has its own message, while a nonzero exit code, as in the third call, reports the
  // trimmed error stream.
  runner_->push(std::unexpected(platform::ScriptError{platform::ScriptError::Kind::NotAvailable, "no display"}));
  EXPECT_EQ(call({{"action", "alert"}, {"title", "-u critical"}, {"text", "<b>x</b>"}}),
            ToolResult::error("Alert boxes are not available on this system"));
  runner_->push_outcome(0, "");
  EXPECT_EQ(call({{"action", "alert"}, {"text", "Disk space low"}}), ToolResult::ok("OK"));
  runner_->push_outcome(1, "", "cannot open display\n");
  EXPECT_EQ(call({{"action", "alert"}, {"text", "x"}}), ToolResult::error("Alert box failed: cannot open display"));
  const auto requests = runner_->requests();
  ASSERT_EQ(requests.size(), 3u);
  // Title and text are joined to their options with "=", so "-u critical" cannot be read as an
  // option. With --no-markup zenity shows the tags literally, so the text is passed unescaped,
  // unlike the toast's body.
  EXPECT_EQ(requests[0].command,
            (platform::ScriptCommand{"zenity", {"--info", "--no-markup", "--title=-u critical", "--text=<b>x</b>"}}));
  // The second call gave no title, so the default must appear here.
  EXPECT_EQ(requests[1].command.args.at(2), "--title=Vexo");
}

}  // namespace
}  // namespace vexo::tools::message_tool
