/*
 * Exercises the choice of tool groups for a turn. filter_tools takes the registered tools, the
 * conversation and the names of tools already called, and reports which groups match by keyword or
 * by call. The tests fix how far back the conversation is read, how keywords are matched and in
 * which order groups come out. They also require the tools themselves to come back complete and
 * unchanged, whatever matched.
 */
#include "agent/tool_filter.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vexo::agent::tool_filter {
namespace {

using Groups = std::vector<std::string>;
// What a call of "os" matches: there is no group of that name, so it stands for these seven,
// listed in table order.
const Groups kFilterOsParts = {"desktop", "app", "organizer", "music", "settings", "keychain", "spotlight"};

db::queries::ChatMessage filter_message(std::string role, std::string content) {
  db::queries::ChatMessage message;
  message.role = std::move(role);
  message.content = std::move(content);
  return message;
}

// The third tool has an empty description and an empty schema, so that filling in or dropping
// blank fields would be noticed.
std::vector<ai::ToolDefinition> filter_registry() {
  return {
      {"os", "Files, shell and the desktop", nlohmann::json{{"type", "object"}}},
      {"web", "Fetch and browse", nlohmann::json{{"type", "object"}, {"required", {"action"}}}},
      {"mcp__notes__search", "", nlohmann::json::object()},
  };
}

TEST(ToolFilter, MatchesGroupsFromRecentMessagesAndCalledTools) {
  using Messages = std::vector<db::queries::ChatMessage>;
  // Five newer turns without a keyword push any message placed before them to sixth place, out of
  // reach.
  const auto five_chatty_turns = [] {
    return Messages{filter_message("user", "ok"), filter_message("assistant", "fine"), filter_message("user", "ok"),
                    filter_message("assistant", "fine"), filter_message("user", "ok")};
  };
  struct Case {
    const char* label;
    Messages messages;
    std::vector<std::string> called;
    Groups expected;
  };
  // Messages run from oldest to newest. Keywords match anywhere, even inside words: "display"
  // holds "play" and "admin" holds "dm". Texts are joined newest first, so "could you look"
  // followed by "up the weather" yields "look up" and matches web.
  std::vector<Case> cases = {
      {"no messages, no calls", {}, {}, {}},
      {"keyword inside a longer word", {filter_message("user", "Please display the report")}, {}, {"music"}},
      {"dm inside admin", {filter_message("user", "ask the admin")}, {}, {"loop"}},
      {"keyword spans two messages, newest first",
       {filter_message("user", "up the weather"), filter_message("user", "could you look")},
       {},
       {"web"}},
      {"capitalised words", {filter_message("user", "Screenshot of my SCREEN")}, {}, {"desktop"}},
      {"non-ASCII capitals are lower-cased too", {filter_message("user", "ÜBER-EMAIL")}, {}, {"organizer"}},
      {"one keyword in two groups", {filter_message("user", "schedule it")}, {}, {"event", "organizer"}},
      {"keyword in the sixth newest message only",
       [&] {
         Messages m{filter_message("user", "take a screenshot")};
         for (auto& x : five_chatty_turns()) m.push_back(x);
         return m;
       }(),
       {},
       {}},
      {"tool and other roles do not count towards five",
       [&] {
         // Only user and assistant messages count towards the five. With the tool and system ones
         // skipped and four chatty turns left, the screenshot request is the fifth newest and
         // still matches; "calendar" and "music" in the skipped messages match nothing.
         Messages m{filter_message("user", "take a screenshot"), filter_message("tool", "calendar"),
                    filter_message("system", "music")};
         auto rest = five_chatty_turns();
         // Drops one of the five turns to leave that last place for the screenshot request.
         rest.erase(rest.begin());
         for (auto& x : rest) m.push_back(x);
         return m;
       }(),
       {},
       {"desktop"}},
      {"roles compared exactly", {filter_message("User", "browse"), filter_message("ASSISTANT", "play")}, {}, {}},
      {"an os call keeps the os parts", {filter_message("user", "ok")}, {"os"}, kFilterOsParts},
      {"a call of a group's tool", {}, {"web"}, {"web"}},
      {"called names that are no group", {}, {"agent", "mcp__x__y"}, {}},
      {"each group once, in table order",
       {filter_message("assistant", "I will click it"), filter_message("user", "browse the website and emit event")},
       {"os", "web", "os", "emit"},
       // "emit event" also holds the keyword "event".
       {"web", "event", "desktop", "app", "organizer", "music", "settings", "keychain", "spotlight", "emit"}},
  };
  const auto registry = filter_registry();
  for (const auto& c : cases) {
    const auto result = filter_tools(registry, c.messages, c.called);
    // Compares whole lists, so a repeated group or a different order fails as well as a missing
    // one.
    EXPECT_EQ(result.matched_groups, c.expected) << c.label;
    // Must hold before the loop, which uses the registry's indexes on the result.
    ASSERT_EQ(result.tools.size(), registry.size()) << c.label;
    for (std::size_t i = 0; i < registry.size(); ++i) {
      EXPECT_EQ(result.tools[i].name, registry[i].name) << c.label;
      EXPECT_EQ(result.tools[i].description, registry[i].description) << c.label;
      EXPECT_EQ(result.tools[i].input_schema, registry[i].input_schema) << c.label;
    }
  }
}

TEST(ToolFilter, NoToolsMeansNoGroupsWhateverWasSaid) {
  const std::vector<db::queries::ChatMessage> messages = {filter_message("user", "browse, click and play music")};
  const std::vector<std::string> called = {"os", "web"};
  // These messages and calls would match several groups with a filled registry; with no tools to
  // offer, none may be reported.
  const auto result = filter_tools({}, messages, called);
  EXPECT_TRUE(result.tools.empty());
  EXPECT_TRUE(result.matched_groups.empty());
}

TEST(ToolFilter, GroupTableHoldsThirteenGroupsInOrder) {
  Groups names;
  for (const auto& group : tool_groups()) {
    names.emplace_back(group.name);
    for (const auto keyword : group.keywords) {
      EXPECT_FALSE(keyword.empty()) << group.name;
      // Message text is lower-cased before matching, so a keyword with a capital letter could
      // never be found.
      for (const char ch : keyword) EXPECT_FALSE(ch >= 'A' && ch <= 'Z') << group.name << ": " << keyword;
    }
  }
  // This order is also the order of matched_groups, so moving a group in the table changes the
  // results expected above.
  EXPECT_EQ(names, (Groups{"web", "event", "loop", "work", "desktop", "app", "organizer", "music", "settings",
                           "keychain", "spotlight", "execute", "emit"}));
}

}  // namespace
}  // namespace vexo::agent::tool_filter
