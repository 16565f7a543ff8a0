// Desktop notifications: the prepared texts of both forms, and sending through a notifier.
#include "notify/notify.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <string>

#include "common/log.hpp"
#include "support/fake_notifier.hpp"
#include "support/temp_dir.hpp"

namespace vexo::notify {
namespace {

// The order of the steps shows in the results. Straight quotes become curly ones and backslashes
// are dropped, then the text is cut to 256 bytes, then single curly marks are doubled. PowerShell
// accepts curly single quotes as string delimiters, so an undoubled one would end the literal;
// curly double quotes need no doubling there.
TEST(Notify, EscapePowershellReplacesCutsThenDoublesMarks) {
  struct Case {
    std::string text;
    std::string expected;
  };
  // A text of exactly 256 bytes passes whole. One byte more gives 256 bytes plus three dots. The
  // 255-byte text is there to place a two-byte character across the limit, which has to be dropped
  // whole.
  const std::string a256(256, 'a');
  const std::string a255(255, 'a');
  const Case cases[] = {
      {"O'Brien", "O\u2019\u2019Brien"},
      {"\u2018quoted\u2019", "\u2018\u2018quoted\u2019\u2019"},
      {"\u201Alow\u201B", "\u201A\u201Alow\u201B\u201B"},
      {"C:\\Users\\me\\file.txt", "C:Usersmefile.txt"},
      {"say \"hi\"", "say \u201Chi\u201C"},
      {"", ""},
      {a256, a256},
      {a256 + "b", a256 + "..."},
      // The apostrophe is three bytes once replaced, so 254 + 3 bytes is cut before it.
      {std::string(254, 'a') + "'", std::string(254, 'a') + "..."},
      {a255 + "\u00e9", a255 + "..."},  // a two-byte character across the mark
  };
  for (const auto& c : cases) EXPECT_EQ(escape_powershell(c.text), c.expected) << c.text;
}

TEST(Notify, ToastScriptIsTheFixedTextWithBothPreparedTexts) {
  const std::string expected =
      "\n"
      "[Windows.UI.Notifications.ToastNotificationManager, Windows.UI.Notifications, ContentType = WindowsRuntime] "
      "> $null\n"
      "$template = [Windows.UI.Notifications.ToastNotificationManager]::GetTemplateContent("
      "[Windows.UI.Notifications.ToastTemplateType]::ToastText02)\n"
      "$textNodes = $template.GetElementsByTagName('text')\n"
      "$textNodes.Item(0).AppendChild($template.CreateTextNode('Vexo')) > $null\n"
      "$textNodes.Item(1).AppendChild($template.CreateTextNode('Job\u2019\u2019s done')) > $null\n"
      "$toast = [Windows.UI.Notifications.ToastNotification]::new($template)\n"
      "[Windows.UI.Notifications.ToastNotificationManager]::CreateToastNotifier('Vexo').Show($toast)\n";
  // Both texts land in single-quoted literals, where PowerShell reads the doubled curly mark as
  // one. The script is compared in full, including its leading newline.
  EXPECT_EQ(toast_script("Vexo", "Job's done"), expected);
}

TEST(Notify, LinuxCommandCutsBothTextsAndEscapesMarkupInTheBody) {
  // The title starts with a dash on purpose: the "--" before it keeps notify-send from reading it
  // as an option. Its angle brackets stay as they are, while those in the body are escaped.
  const auto argv = linux_command("-t <title>", "a < b && c > d");
  const std::vector<std::string> expected = {"notify-send", "--app-name=Vexo", "--", "-t <title>",
                                             "a &lt; b &amp;&amp; c &gt; d"};
  EXPECT_EQ(argv, expected);
  // The body is 255 bytes plus "&", exactly 256, so nothing is cut, and escaping then grows it to
  // 260. Cutting after the escaping would have split the entity.
  const auto cut = linux_command(std::string(300, 't'), std::string(255, 'b') + "&");
  EXPECT_EQ(cut[3], std::string(256, 't') + "...");
  EXPECT_EQ(cut[4], std::string(255, 'b') + "&amp;");  // the cut comes before the escaping
}

TEST(Notify, SendHandsBothFormsToTheNotifierAndOnlyLogsAFailure) {
  auto fake = std::make_shared<test::FakeNotifier>();
  use_notifier(fake);
  send("Vexo", "Daily Report completed");
  fake->fail_with("no notification daemon");
  common::log::Capture capture;
  send("Vexo", "second");
  // Takes the fake out before the first ASSERT, whose early return would otherwise leave it
  // installed for later tests.
  use_notifier(nullptr);

  const auto shown = fake->shown();
  // The fake records the failing call too, hence two entries.
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].powershell_script, toast_script("Vexo", "Daily Report completed"));
  EXPECT_EQ(shown[0].linux_argv, linux_command("Vexo", "Daily Report completed"));
  EXPECT_TRUE(capture.contains(common::log::Level::Warn, "failed to send notification: no notification daemon"));
}

TEST(Notify, TheLinuxNotifierRunsTheProgramOnPathOrSaysItIsNotAvailable) {
  test::TempDir dir;
  const auto record = dir.path() / "args.txt";
  // The stub writes each argument on a line of its own. It is started through the absolute path
  // /bin/sh and uses only shell builtins, so it still runs when PATH holds nothing but its own
  // directory.
  const auto stub = dir.write(
      "bin/notify-send", "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + record.string() + "'\n");
  ::chmod(stub.c_str(), 0755);
  // Created before PATH is changed, and used under two different values of it, so the program has
  // to be looked up on each show and not once at creation.
  auto notifier = platform::linux_desktop_notifier();
  {
    test::EnvGuard path("PATH", (dir.path() / "bin").string());
    ASSERT_TRUE(notifier->show({"", linux_command("Vexo", "it's <done>")}));
  }
  EXPECT_EQ(dir.read("args.txt"), "--app-name=Vexo\n--\nVexo\nit's &lt;done&gt;\n");

  // This directory was never created, so no notify-send can be found in it.
  test::EnvGuard empty_path("PATH", (dir.path() / "nothing").string());
  const auto missing = notifier->show({"", linux_command("Vexo", "x")});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Desktop notification is not available on this system");
}

TEST(Notify, TheLinuxNotifierStopsAProgramThatHangsPastItsBound) {
  test::TempDir dir;
  // With exec, sleep takes the place of the shell, so the process being stopped is the sleeping
  // one and no child outlives it. The stub finds sleep through the system directories added to
  // PATH below.
  const auto stub = dir.write("bin/notify-send", "#!/bin/sh\nexec sleep 30\n");
  ::chmod(stub.c_str(), 0755);
  test::EnvGuard path("PATH", (dir.path() / "bin").string() + ":/usr/bin:/bin");
  auto notifier = platform::linux_desktop_notifier(std::chrono::milliseconds(200));
  const auto shown = notifier->show({"", linux_command("Vexo", "x")});
  ASSERT_FALSE(shown);
  EXPECT_EQ(shown.error(), "process timed out");
}

}  // namespace
}  // namespace vexo::notify
