/*
 * Pins the outward behaviour of the combined os tool: its description and schema, its approval and
 * resource-kind answers, and its routing of calls. Tests build the tool through one helper around
 * a fake script runner, feed it JSON and compare whole results. A call is parsed first, then its
 * resource is resolved, from the action if none is given, and then a handler answers. The settings
 * test calls the input rewrite directly, because its result is an intermediate JSON object.
 */
#include "tools/os/os_tool.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "support/fake_script_runner.hpp"
#include "support/temp_dir.hpp"
#include "tools/os/tool_result_print.hpp"

namespace vexo::tools::os {
namespace {

using Json = nlohmann::json;

// The default argument is evaluated at each call, so tools made without a runner do not share one.
// A test that queues outcomes or reads back requests passes its own pointer and keeps a copy.
OsTool os_make_tool(std::shared_ptr<test::FakeScriptRunner> runner = std::make_shared<test::FakeScriptRunner>()) {
  return OsTool(OsToolParts{ProcessManager(), std::move(runner), std::nullopt});
}

TEST(OsToolTest, DescribesItselfInThirtyFiveLinesAndSixtyFourProperties) {
  const OsTool tool = os_make_tool();
  EXPECT_EQ(tool.name(), "os");
  const std::string description = tool.description();
  // size() counts bytes, so in UTF-8 the dash in the first line adds three, not one.
  EXPECT_EQ(description.size(), 1642u);
  // The text ends without a newline, so 34 breaks separate 35 lines.
  EXPECT_EQ(std::count(description.begin(), description.end(), '\n'), 34);
  EXPECT_TRUE(description.starts_with("Local machine operations \u2014 files, shell,"));
  EXPECT_TRUE(description.ends_with("  os(resource: \"mail\", action: \"unread\")"));
  EXPECT_NE(description.find("- shell: exec, list, poll, log, write, kill, info\n"), std::string::npos);

  const Json schema = tool.schema();
  EXPECT_EQ(schema["type"], "object");
  EXPECT_EQ(schema["required"], Json::array({"action"}));
  EXPECT_EQ(schema["properties"].size(), 64u);
  EXPECT_EQ(schema["properties"]["resource"]["enum"].size(), 23u);
  EXPECT_EQ(schema["properties"]["resource"]["enum"][22], "reminders");
  EXPECT_EQ(schema["properties"]["offset"], (Json{{"type", "integer"}, {"description", "Line offset for reading"}}));
  EXPECT_EQ(schema["properties"]["cc"]["items"], (Json{{"type", "string"}}));
  EXPECT_EQ(schema["properties"]["to"]["oneOf"].size(), 2u);
  EXPECT_FALSE(tool.requires_approval());
}

TEST(OsToolTest, ApprovalAndResourceKindFollowTheResolvedResource) {
  const OsTool tool = os_make_tool();
  struct Case {
    Json input;
    bool approval;
    std::optional<ToolResourceKind> kind;
  };
  // Input that resolves to no known resource needs approval: the empty object, the array, and
  // File, whose capital keeps it from matching file. How drastic an action sounds does not decide
  // it: app list asks and file write does not. A bare action can settle both answers, as click and
  // screenshot show.
  const std::vector<Case> cases = {
      {Json::object(), true, std::nullopt},
      {{{"action", "speak"}}, false, std::nullopt},
      {{{"action", "screenshot"}}, false, ToolResourceKind::Screen},
      {{{"action", "click"}}, true, ToolResourceKind::Screen},
      {{{"resource", "mail"}, {"action", "send"}}, true, std::nullopt},
      {{{"resource", "clipboard"}, {"action", "read"}}, false, std::nullopt},
      {{{"resource", "app"}, {"action", "list"}}, true, ToolResourceKind::Screen},
      {{{"resource", "File"}, {"action", "read"}}, true, std::nullopt},
      {{{"resource", "file"}, {"action", "write"}}, false, std::nullopt},
      {Json::array({"shell", "exec"}), true, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tool.requires_approval_for(c.input), c.approval) << c.input;
    EXPECT_EQ(tool.resource_kind(c.input), c.kind) << c.input;
  }
}

TEST(OsToolTest, DispatchResolvesTheResourceAndAnswersItsThreeErrors) {
  test::TempDir dir;
  const auto note = dir.write("note.txt", "hello\n");
  const OsTool tool = os_make_tool();
  const std::string available =
      "Available: file, shell, window, input, clipboard, capture, notification, ui, menu, dialog, space, shortcut, "
      "tts, dock, app, settings, music, keychain, search, mail, contacts, calendar, reminders";
  struct Case {
    Json input;
    ToolResult expected;
  };
  // Parse errors come before resource errors, so a missing or non-string action is reported first.
  // A bare volume cannot be resolved, as both settings and music take that action, while an empty
  // resource counts as absent and exec still finds the shell. Names match by exact case, hence the
  // errors for File and Play. A pid of 0 is treated like a missing one. The read row shows the
  // line number padded to six columns, then a tab.
  const std::vector<Case> cases = {
      {{{"resource", "file"}}, ToolResult::error("Failed to parse input: missing field `action`")},
      {{{"action", 5}}, ToolResult::error("Failed to parse input: invalid type: integer `5`, expected a string")},
      {Json("read"),
       ToolResult::error("Failed to parse input: invalid type: string \"read\", expected struct DomainInput")},
      {Json::array({"file", "read"}), ToolResult::error("Failed to parse input: expected an object")},
      {{{"action", "volume"}}, ToolResult::error("Resource is required. " + available)},
      {{{"resource", "File"}, {"action", "read"}}, ToolResult::error("Unknown resource 'File'. " + available)},
      // The action names the resource; the handler sees it.
      {{{"action", "read"}, {"path", note.string()}}, ToolResult::ok("     1\thello\n")},
      {{{"resource", ""}, {"action", "exec"}, {"command", "printf hi"}}, ToolResult::ok("hi")},
      {{{"resource", "dock"}, {"action", "recent"}},
       ToolResult::error("Dock recent items are only available on macOS")},
      {{{"resource", "window"}, {"action", "focus"}}, ToolResult::error("'app' parameter required for focus")},
      {{{"resource", "app"}, {"action", "hide"}}, ToolResult::error("'app' parameter required for hide")},
      {{{"resource", "settings"}, {"action", "volume"}},
       ToolResult::ok("Volume get not supported \u2014 use set to change.")},
      {{{"resource", "music"}, {"action", "Play"}},
       ToolResult::error("Unknown action 'Play'. Use: play, pause, next, previous, status, search, volume, playlists, "
                         "shuffle")},
      // The organizer's resources; without Outlook mail answers before looking at the action.
      {{{"action", "send"}}, ToolResult::error("Mail requires Microsoft Outlook on Windows")},
      {{{"action", "lists"}}, ToolResult::error("Reminders are not available on this system")},
      {{{"resource", "keychain"}, {"action", "get"}}, ToolResult::error("'service' is required for get action")},
      // The shell's own routing: the frame's "shell" decides nothing.
      {{{"resource", "shell"}, {"action", "poll"}}, ToolResult::error("Error: session_id is required")},
      {{{"resource", "shell"}, {"action", "list"}}, ToolResult::ok("No active or recent sessions")},
      {{{"resource", "shell"}, {"action", "kill"}}, ToolResult::error("Error: pid is required for kill action")},
      {{{"resource", "shell"}, {"action", "info"}, {"pid", 0}},
       ToolResult::error("Error: pid is required for info action")},
      {{{"resource", "shell"}, {"action", "frobnicate"}},
       ToolResult::error("Unknown resource:  (valid: bash, process, session)")},
      {{{"resource", "search"}, {"action", "find"}}, ToolResult::error("Unknown action 'find'. Use: search")},
  };
  // One tool serves every row, so state carries over: the shell list row expects no sessions
  // although exec ran earlier. A new row that leaves a session behind must come after it.
  for (const auto& c : cases) EXPECT_EQ(tool.execute({}, c.input, {}), c.expected) << c.input;
}

TEST(OsToolTest, ListWithAFilterAndKillWithAPidGoToProcessControl) {
  auto runner = std::make_shared<test::FakeScriptRunner>();
  runner->push_outcome(0, "PID USER\n1 root init\n42 me editor\n");
  const OsTool tool = os_make_tool(runner);
  // The filter is what sends list to the process listing instead of the session list. It ignores
  // case, so EDIT keeps the editor line; the header stays and the init line goes.
  EXPECT_EQ(tool.execute({}, {{"resource", "shell"}, {"action", "list"}, {"filter", "EDIT"}}, {}),
            ToolResult::ok("PID USER\n42 me editor\n"));
  const auto requests = runner->requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].command, (platform::ScriptCommand{"tasklist", {"/V"}}));
}

TEST(OsToolTest, TheSettingsRewriteTurnsActionsIntoSettingsAndModes) {
  struct Case {
    Json input;
    std::string resource;
    std::string action;
  };
  // The action becomes the resource, and the new action depends on whether value is present, not
  // on what it holds: a null brightness still gives set. Lock and mute give trigger even with a
  // value, toggle and status keep their own name, and a non-string action leaves an empty resource
  // with get.
  const std::vector<Case> cases = {
      {{{"action", "volume"}, {"value", "50"}}, "volume", "set"},
      {{{"action", "volume"}}, "volume", "get"},
      {{{"action", "wifi"}}, "wifi", "get"},
      {{{"action", "lock"}}, "lock", "trigger"},
      {{{"action", "mute"}, {"value", "1"}}, "mute", "trigger"},
      {{{"action", "toggle"}}, "toggle", "toggle"},
      {{{"action", "status"}}, "status", "status"},
      {{{"action", "brightness"}, {"value", nullptr}}, "brightness", "set"},
      {{{"action", 3}}, "", "get"},
  };
  for (const auto& c : cases) {
    Json input = c.input;
    // The rewrite must replace this resource, while the unrelated key added next must come through
    // unchanged.
    input["resource"] = "settings";
    input["other"] = true;
    const Json rewritten = settings_input(input);
    EXPECT_EQ(rewritten["resource"], c.resource) << c.input;
    EXPECT_EQ(rewritten["action"], c.action) << c.input;
    EXPECT_EQ(rewritten["other"], true);
  }
}

}  // namespace
}  // namespace vexo::tools::os
