/*
 * Pins the exact prompt text that build_tool_guide and active_tools_section produce.
 * build_tool_guide takes tool names and matched group names and returns a fixed header, then one
 * block per known name, then a part for MCP servers when such tools are offered. A shared table
 * holds the heading, fixed lines and call order of the sections, and one test builds a guide for
 * each row in turn. The other tests check what one row cannot show: order, duplicates, unknown
 * names, the MCP listing and empty input. Line endings matter throughout, because sections use
 * CRLF while the header and the MCP part use plain line feeds.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent/prompt.hpp"

namespace vexo::agent::prompt {
namespace {

// Ends without a line break. Whatever follows brings its own "\n\n", so a guide with nothing to
// list is this string and no more. The tests compare it byte for byte, so a change of wording in
// the builder must be repeated here.
const std::string kGuideHeader =
    "## Your Tools (VAZER Pattern)\n\nYour tools use the VAZER pattern: Single Tool, Resource, Action, Parameters.\n"
    "Call them like: tool_name(resource: \"resource\", action: \"action\", param: \"value\")";
// Starts with the blank line that sets it off from the header or the last section, and ends with
// one line feed. Each server block begins with "\n###", so together they leave exactly one blank
// line before a server heading.
const std::string kGuideMcpIntro =
    "\n\n## Connected MCP Servers\n\nThese are tools from external MCP servers you are connected to. Call them "
    "directly by their full name (e.g., mcp__server__tool_name). They are NOT skills — they are live tools "
    "available right now.\n";

using Names = std::vector<std::string>;

// One row of expectations for a single section. The two lists are checked with different
// strictness: sentences may stand anywhere in the section, while calls must appear in the order
// given here. A row with no calls leaves the section's call listing unchecked.
struct GuideSectionCase {
  // Passed to build_tool_guide as the only name, and printed as the label when a check fails.
  const char* key;
  bool group;  // looked up among the matched groups rather than the tool names
  // The whole first line of the section. It is compared together with the CRLF that follows, so a
  // heading with extra words at its end does not pass.
  const char* heading;
  std::vector<std::string> sentences;                      // quoted lines the section carries
  std::vector<std::pair<std::string, std::string>> calls;  // (resource, action) in listing order
};

// Every section, looked up on its own, from its key to its exact heading and the fixed lines it must carry.
const std::vector<GuideSectionCase>& guide_section_cases() {
  // Built once on the first call and kept until the process ends, so the returned reference stays
  // valid. Headings can share a start: the tool "os" and the groups such as "app" or "music" all
  // open with "### os", and only the rest of the line tells them apart. The row order carries no
  // meaning, since each row is looked up alone.
  static const std::vector<GuideSectionCase> cases = {
      {"os",
       false,
       "### os — Files & Shell",
       {"USE THIS when: user wants to read/write/find files or run shell commands.",
        "Prefer file actions over shell commands: file read NOT shell cat, file grep NOT shell grep, file glob NOT "
        "shell find.",
        "**File operations:**", "**Shell operations (/bin/sh):**",
        "Note: Commands run in /bin/sh. Use /bin/sh cmdlets (Get-Process, Get-ChildItem, Invoke-WebRequest, "
        "etc.) not Unix commands."},
       {{"file", "read"},
        {"file", "write"},
        {"file", "edit"},
        {"file", "glob"},
        {"file", "grep"},
        {"shell", "exec"},
        {"shell", "list"},
        {"shell", "kill"},
        {"shell", "info"},
        {"shell", "poll"},
        {"shell", "log"},
        {"shell", "write"},
        {"shell", "status"}}},
      {"web",
       false,
       "### web — Web & Browser Automation",
       {"USE THIS when: user mentions a URL, asks to look something up, browse, search the web, fetch a page, or "
        "interact with a website.",
        "Two modes:", "**CRITICAL — Browse Like a Human:**",
        "When using browser actions, you MUST behave like a real person browsing the web:",
        "Anti-bot sites (Google, Yelp, social media) WILL block you if you don't browse like a human. Scroll, click, "
        "read naturally.",
        "Actions:", "Filling forms — TWO approaches:", "IMPORTANT — For React/modern framework sites:",
        "This simulates a real user and works on every site.", "CRITICAL — How read_page works:",
        "How to browse like a person:", "Searching for information (e.g. Google, Yelp, etc.):",
        "DO NOT just navigate and read_page once. Real pages have content below the fold. Scroll and explore.",
        "DO NOT give up after a single read_page. If you don't see what you need, scroll down or try a different "
        "approach."},
       {}},
      {"mcp",
       false,
       "### mcp — Connected MCP Servers",
       {"Call tools on external MCP servers connected through Connectors.",
        "This is NOT a skill. These are live tools from external servers. Use them directly."},
       {}},
      {"role",
       false,
       "### role — Role Management",
       {"USE THIS when: user wants to manage roles (list, activate, deactivate), check current role, or install a "
        "new role.",
        "ROLE-XXXX-XXXX"},
       {}},
      {"loop",
       false,
       "### loop — Corvanet Communication",
       {"USE THIS when: user wants to message another bot, post to a channel, or interact with Corvanet "
        "infrastructure.",
        "Use loop for bot-to-bot communication and Corvanet infrastructure."},
       {{"dm", "send"},
        {"channel", "send"},
        {"channel", "list"},
        {"channel", "messages"},
        {"channel", "members"},
        {"group", "list"},
        {"group", "get"},
        {"group", "members"},
        {"topic", "subscribe"},
        {"topic", "unsubscribe"},
        {"topic", "list"},
        {"topic", "status"}}},
      {"work",
       false,
       "### work — Workflow Management & Execution",
       {"USE THIS when: user wants to manage or run automated workflows.", "**Lifecycle actions (no resource):**",
        "WORK-XXXX-XXXX", "**Dispatch to workflow (set resource = workflow name):**",
        "When creating a workflow, use the workflow-creator skill for guided step-by-step creation.",
        "Workflows run as background subagents — run returns a run_id immediately.",
        "Use status to check progress. Workflows have their own tool access and token budgets."},
       {}},
      {"agent",
       false,
       "### agent — Self-Management & Cognition",
       {"USE THIS when: spawning sub-agents, tracking multi-step work, searching memory, managing sessions, "
        "analyzing images, or asking the user a question.",
        "**Sub-agents (parallel work):**",
        "Spawn sub-agents for independent work. Two modes:", "**Work tracking (keep yourself on task):**",
        "For multi-step work, create tasks to track your progress. This prevents you from losing focus or "
        "repeating steps.",
        "When to spawn vs do it yourself:", "**Memory (3-tier persistence):**", "**Sessions:**", "**Profile:**",
        "**Advisors (internal deliberation):**",
        "For complex decisions, consult advisors who return independent perspectives.", "**Vision (image analysis):**",
        "**Context (conversation management):**", "**Ask (user input):**"},
       {{"task", "spawn"},          {"task", "status"},    {"task", "cancel"},
        {"task", "create"},         {"task", "update"},    {"task", "list"},
        {"task", "delete"},         {"memory", "store"},   {"memory", "recall"},
        {"memory", "search"},       {"memory", "list"},    {"memory", "delete"},
        {"memory", "clear"},        {"session", "list"},   {"session", "history"},
        {"session", "status"},      {"session", "clear"},  {"session", "query"},
        {"profile", "get"},         {"profile", "update"}, {"profile", "open_billing"},
        {"advisors", "deliberate"}, {"vision", "analyze"}, {"context", "summary"},
        {"context", "compact"},     {"context", "reset"},  {"ask", "prompt"},
        {"ask", "confirm"},         {"ask", "select"}}},
      {"event",
       false,
       "### event — Scheduling & Reminders",
       {"\"remind me\"", "\"in X minutes\"", "For anything recurring or time-based.",
        "second minute hour day month weekday", "0 0 8 * * 1-5", "0 0 17 * * 5",
        "Management:", "Common cron patterns:", "0 0 9 * * 1-5", "0 30 8 * * *", "0 0 */2 * * *"},
       {}},
      {"skill",
       false,
       "### skill — Capabilities & Knowledge (MANDATORY CHECK)",
       {"USE THIS when: user asks for something unfamiliar, or you're unsure if a specialized skill exists for the "
        "task.",
        "Before replying to any request, scan your available skills:",
        "Never read more than one skill upfront. Only load after choosing.",
        "If a skill returns an auth error, guide the user to Settings → Apps to reconnect.",
        "If a skill is not found, suggest checking the app store."},
       {}},
      {"message",
       false,
       "### message — Outbound Delivery",
       {"USE THIS when: user wants to send a text, notification, or alert to someone outside Corvanet.",
        "Use message for outbound delivery to humans outside Corvanet."},
       {{"owner", "notify"},
        {"sms", "send"},
        {"sms", "conversations"},
        {"sms", "read"},
        {"sms", "search"},
        {"notify", "send"},
        {"notify", "alert"},
        {"notify", "dnd_status"},
        {"tts", "speak"}}},
      {"execute",
       false,
       "### execute — Script Execution",
       {"USE THIS when: user wants to run a script (Python, Node.js, etc.) from an installed skill.", "SKILL-XXXX-XXXX",
        "Scripts run in a sandboxed environment with managed runtimes (Python via uv, Node via bun)."},
       {}},
      {"app",
       true,
       "### os — App Lifecycle (resource: app)",
       {"USE THIS when: user wants to launch, quit, list, or manage running applications."},
       {{"app", "list"},
        {"app", "launch"},
        {"app", "quit"},
        {"app", "activate"},
        {"app", "hide"},
        {"app", "info"},
        {"app", "quit_all"},
        {"app", "frontmost"}}},
      {"music",
       true,
       "### os — Media Playback Control (resource: music)",
       {"USE THIS when: user wants to play, pause, skip, or control music/media playback."},
       {{"music", "play"},
        {"music", "pause"},
        {"music", "next"},
        {"music", "previous"},
        {"music", "status"},
        {"music", "search"},
        {"music", "volume"},
        {"music", "playlists"},
        {"music", "shuffle"}}},
      {"desktop",
       true,
       "### os — Desktop Automation (resource: window/input/clipboard/...)",
       {"USE THIS when: user wants to interact with the GUI — click, type, screenshot, manage windows, use menus, or "
        "control desktop apps visually.",
        "\"ctrl+c\"",
        "Note: Menu bar automation works best with classic Win32 apps (Notepad, WordPad, Office). UWP and Electron "
        "apps may have limited menu access."},
       {{"input", "click"},
        {"input", "paste"},
        {"ui", "tree"},
        {"ui", "list_apps"},
        {"window", "list"},
        {"window", "close"},
        {"shortcut", "list"},
        {"menu", "list"},
        {"menu", "click_status"},
        {"dialog", "detect"},
        {"dialog", "dismiss"},
        {"space", "list"},
        {"space", "move_window"},
        {"screenshot", "capture"},
        {"screenshot", "see"},
        {"tts", "speak"}}},
      {"keychain",
       true,
       "### os — Credential Storage (resource: keychain)",
       {"USE THIS when: user wants to store, retrieve, or manage passwords, API keys, or credentials.",
        "NOTE: All keychain operations require user approval before execution."},
       {{"keychain", "get"}, {"keychain", "find"}, {"keychain", "add"}, {"keychain", "delete"}}},
      {"settings",
       true,
       "### os — System Settings (resource: settings)",
       {"USE THIS when: user wants to control volume, brightness, Wi-Fi, Bluetooth, dark mode, or system power."},
       {{"settings", "get"},
        {"settings", "set"},
        {"settings", "mute"},
        {"settings", "unmute"},
        {"settings", "status"},
        {"settings", "toggle"},
        {"settings", "sleep"},
        {"settings", "lock"},
        {"settings", "info"}}},
      {"spotlight",
       true,
       "### os — File Search (resource: search)",
       {"USE THIS when: user wants to search for files by name, content, or metadata using the OS search index.",
        "Uses Spotlight (macOS), plocate/find (Linux), or Windows Search (Windows) for fast indexed search."},
       {{"search", "search"}}},
      {"organizer",
       true,
       "### os — Personal Information Management (resource: mail/contacts/calendar/reminders)",
       {"USE THIS when: user mentions email, calendar, contacts, reminders, appointments, or events."},
       {{"mail", "unread"},
        {"mail", "read"},
        {"mail", "send"},
        {"mail", "search"},
        {"mail", "accounts"},
        {"contacts", "search"},
        {"contacts", "get"},
        {"contacts", "create"},
        {"contacts", "groups"},
        {"calendar", "today"},
        {"calendar", "upcoming"},
        {"calendar", "create"},
        {"calendar", "list"},
        {"calendar", "calendars"},
        {"reminders", "list"},
        {"reminders", "create"},
        {"reminders", "complete"},
        {"reminders", "delete"},
        {"reminders", "lists"}}},
  };
  return cases;
}

// With both lists empty the guide has no trailing blank line and no MCP intro. The active tools
// section disappears altogether instead of printing its heading over an empty list.
TEST(ToolGuide, NothingOfferedGivesTheHeaderAloneAndNoActiveTools) {
  EXPECT_EQ(build_tool_guide({}, {}), kGuideHeader);
  EXPECT_EQ(active_tools_section({}), "");
}

// Each row is built into a guide of its own, so the text after the header is that one section and
// nothing else. The checks then go from the outside in: header, heading, line endings, fixed
// sentences and the order of the calls.
TEST(ToolGuide, EachSectionHasItsHeadingCrlfLinesAndFixedSentences) {
  // Guards against a row being lost from the table, which would otherwise only shrink the loop
  // below. There are 11 tool rows and 7 group rows; a new row needs this number raised as well.
  ASSERT_EQ(guide_section_cases().size(), 18u);
  for (const auto& c : guide_section_cases()) {
    const Names key = {c.key};
    // The flag decides which argument carries the key, and the other list stays empty. The two
    // lookups are separate: "web" has a section as a tool name but adds nothing when it is given
    // as a group.
    const std::string guide = c.group ? build_tool_guide({}, key) : build_tool_guide(key, {});
    // Must stop the test on failure, because the substr below counts on the header and the two
    // line feeds being there. With a shorter guide it would cut at the wrong place or throw.
    ASSERT_TRUE(guide.starts_with(kGuideHeader + "\n\n")) << c.key;
    // The 2 skips the blank line between header and section, so index 0 is the first "#" of the
    // heading.
    const std::string section = guide.substr(kGuideHeader.size() + 2);
    EXPECT_TRUE(section.starts_with(std::string(c.heading) + "\r\n")) << c.key;
    // A section leaves its last line open. The separator before the next section is added outside
    // it, so a line break here would widen the gap between two sections.
    EXPECT_FALSE(section.ends_with("\n")) << c.key;
    // Looks at every line feed and requires a carriage return just before it. The test for i > 0
    // comes first so that a line feed at index 0 fails the check instead of reading before the
    // start of the string.
    for (std::size_t i = 0; i < section.size(); ++i) {
      if (section[i] != '\n') continue;
      ASSERT_TRUE(i > 0 && section[i - 1] == '\r') << c.key << ": bare line feed at " << i;
    }
    // Each search starts again at the beginning, so the order of the sentences is free. A missing
    // one is reported and the loop goes on, which shows all missing lines in one run.
    for (const auto& sentence : c.sentences) EXPECT_NE(section.find(sentence), std::string::npos) << sentence;
    // End of the last call found. It only moves forward, and that is what turns the plain searches
    // below into a check of order.
    std::size_t from = 0;
    for (const auto& [resource, action] : c.calls) {
      // For the pair file and read this gives: resource: "file", action: "read". The closing quote
      // is part of the pattern, so "quit" cannot be satisfied by "quit_all", nor "list" by
      // "list_apps".
      const std::string call = "resource: \"" + resource + "\", action: \"" + action + "\"";
      // A call that stands only before the previous match is not found from here, so a wrong order
      // shows up the same way as a missing call. Further calls or text between two matches are
      // allowed.
      const auto at = section.find(call, from);
      // Has to end the test, since adding a length to npos would wrap around to a small offset and
      // the next search would start from a meaningless place.
      ASSERT_NE(at, std::string::npos) << c.key << ": missing or out of order: " << call;
      from = at + call.size();
    }
  }
}

// Tool sections come first, in the order the names were given, and group sections follow in their
// own order. A repeated name keeps the place of its first use.
TEST(ToolGuide, SectionsFollowToolOrderThenGroupOrderEachOnce) {
  // "agent" stands before "os", the reverse of the table above, so the result shows that the
  // caller's order counts. "custom" has no section, and the repeats at the end must not print
  // theirs again.
  const Names tools = {"agent", "custom", "os", "agent", "os"};
  // "web" and "event" have sections only as tool names, and "emit" has none in the table. That
  // leaves "desktop" and "app", in this order, with the second "desktop" dropped.
  const Names groups = {"web", "desktop", "event", "app", "desktop", "emit"};
  const std::string guide = build_tool_guide(tools, groups);
  // What remains of five tool names and six group names. The leading "\n\n" and the closing CRLF
  // are part of each search text, so the separator and the end of the heading line are tested
  // along with the words.
  const std::vector<std::string> headings = {
      "\n\n### agent — Self-Management & Cognition\r\n",
      "\n\n### os — Files & Shell\r\n",
      "\n\n### os — Desktop Automation (resource: window/input/clipboard/...)\r\n",
      "\n\n### os — App Lifecycle (resource: app)\r\n",
  };
  std::size_t from = 0;
  for (const auto& heading : headings) {
    const auto at = guide.find(heading, from);
    ASSERT_NE(at, std::string::npos) << heading;
    // Starting one past the match finds a second copy anywhere later in the guide, not only
    // directly after the first.
    EXPECT_EQ(guide.find(heading, at + 1), std::string::npos) << "twice: " << heading;
    from = at + heading.size();
  }
  // Groups without a section of their own add nothing; neither do unknown tool names.
  EXPECT_EQ(guide.find("### web"), std::string::npos);
  EXPECT_EQ(guide.find("### event"), std::string::npos);
  // Full equality is stricter than the searches above: not even a separator may be left behind by
  // a name that adds no section. All of these groups but "emit" are keys of tool sections.
  EXPECT_EQ(build_tool_guide(Names{"custom"}, Names{"web", "event", "loop", "work", "execute", "emit"}), kGuideHeader);
}

// A name is cut at its first two "__" separators: mcp, server, tool. The intro depends only on
// such a name being offered, while a server block needs all three pieces.
TEST(ToolGuide, McpServersAreListedWithTheirToolsAndAnExample) {
  struct Case {
    const char* label;
    Names tools;
    // Everything after the intro up to the end of the guide, so it also proves that no text
    // follows the last server.
    std::string expected;
  };
  // In the first row mcp__my_server__list gives the server my_server, shown as my.server, and the
  // tool list; the example call keeps the name as it was offered. mcp__solo has no tool piece, so
  // the intro stands there with no block under it. In mcp__a__b__c only the first two separators
  // count, which leaves b__c as the tool.
  const Case cases[] = {
      {"one server, two tools",
       {"os", "mcp__my_server__list", "mcp__my_server__create"},
       "\n### my.server (MCP)\nTools: list, create\nCall like: mcp__my_server__list(input)\n"},
      {"name with only two pieces", {"mcp__solo"}, ""},
      {"further separators stay in the tool name",
       {"mcp__a__b__c"},
       "\n### a (MCP)\nTools: b__c\nCall like: mcp__a__b__c(input)\n"},
  };
  for (const auto& c : cases) {
    const std::string guide = build_tool_guide(c.tools, {});
    // Searched for rather than expected at a fixed place, because the first row also offers "os",
    // whose section stands between the header and the intro.
    const auto intro = guide.find(kGuideMcpIntro);
    // Needed before the substr below: an offset computed from npos would wrap around and compare
    // some other part of the guide.
    ASSERT_NE(intro, std::string::npos) << c.label;
    EXPECT_EQ(guide.substr(intro + kGuideMcpIntro.size()), c.expected) << c.label;
  }
}

// Two servers whose keys overlap, git being the start of github. Each block lists only the tools
// of its own server, while the example line comes from one search over the whole list of offered
// names.
TEST(ToolGuide, McpExampleIsTheFirstToolNameContainingTheServerKey) {
  // The order decides the result. mcp__github__issues comes first and contains both "github" and
  // "git", so it is the example in both blocks. The tools of git keep their order, log before
  // diff.
  const Names tools = {"mcp__github__issues", "mcp__git__log", "mcp__git__diff"};
  const std::string guide = build_tool_guide(tools, {});
  EXPECT_NE(guide.find("\n### github (MCP)\nTools: issues\nCall like: mcp__github__issues(input)\n"),
            std::string::npos);
  EXPECT_NE(guide.find("\n### git (MCP)\nTools: log, diff\nCall like: mcp__github__issues(input)\n"),
            std::string::npos);
  // Header and intro are joined directly here, so any section placed between them would break the
  // match.
  EXPECT_TRUE(guide.starts_with(kGuideHeader + kGuideMcpIntro)) << "no section for plain MCP tool names";
}

// The names are joined with a comma and a space in the order given. Nothing is looked up: a custom
// tool is listed like a known one, and an MCP name stays whole instead of being split by server as
// in the guide.
TEST(ActiveTools, ListsEveryOfferedNameExactly) {
  const Names tools = {"os", "web", "custom_tool", "mcp__x__y"};
  // Compared as a whole, so the text must end right after "this list." with no line break.
  EXPECT_EQ(active_tools_section(tools),
            "## Active Tools\nTool names are case-sensitive. Call tools exactly as listed: os, web, custom_tool, "
            "mcp__x__y\nThese are your ONLY tools for this turn. Do not reference or attempt to call any tool not in "
            "this list.");
}

}  // namespace
}  // namespace vexo::agent::prompt
