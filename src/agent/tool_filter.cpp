/*
 * Lower-cases the newest messages into one string, tests each group of a fixed keyword table
 * against it, and returns the names of the groups that matched together with a full copy of the
 * tools. A group matches through a keyword, through a call of the tool that bears its name, or,
 * for the parts of os, through a call of os. The tools themselves have no influence on the
 * matching, except that an empty list skips it. The tables are constant and nothing is kept
 * between calls, so the same input gives the same result.
 */
#include "agent/tool_filter.hpp"

#include <algorithm>
#include <array>

#include "common/text.hpp"

namespace vexo::agent::tool_filter {
namespace {

// Keywords are found as plain substrings, without word boundaries, so "website" also covers
// "websites". The text is lower-cased before the search, so a keyword with a capital letter could
// not match.
constexpr std::string_view kFilterWeb[] = {"browse",   "website", "url",      "http",     "fetch", "search",
                                           "google",   "look up", "find out", "internet", "link",  "page",
                                           "navigate", "yelp",    "reddit",   "youtube",  "wiki"};
constexpr std::string_view kFilterEvent[] = {
    "event", "schedule", "remind",    "alarm",  "timer",      "in 10 minutes", "every day", "cron",   "recurring",
    "later", "tomorrow", "next week", "at 5pm", "in an hour", "daily",         "weekly",    "monthly"};
constexpr std::string_view kFilterLoop[] = {"corvanet",   "channel", "dm",        "direct message",
                                            "group chat", "topic",   "broadcast", "send to"};
constexpr std::string_view kFilterWork[] = {"workflow", "automate", "automation", "procedure", "run workflow"};
constexpr std::string_view kFilterDesktop[] = {
    "click",    "mouse", "keyboard", "window",    "screenshot",    "screen",         "capture", "visible",
    "see what", "gui",   "menu",     "dialog",    "accessibility", "drag",           "scroll",  "type in",
    "hotkey",   "tts",   "speak",    "say aloud", "dock",          "virtual desktop"};
constexpr std::string_view kFilterApp[] = {"launch",    "open app",  "close app", "running app", "activate",
                                           "frontmost", "switch to", "quit app",  "start app",   "which app"};
// A keyword may stand in several lists: "schedule" is here and in the event list, so a message
// with that word matches both groups.
constexpr std::string_view kFilterOrganizer[] = {"calendar",    "reminder", "contact", "email", "schedule",
                                                 "appointment", "mail",     "inbox",   "unread"};
constexpr std::string_view kFilterMusic[] = {"music",     "play",    "pause",       "song",
                                             "playlist",  "track",   "album",       "shuffle",
                                             "next song", "spotify", "now playing", "what's playing"};
constexpr std::string_view kFilterSettings[] = {"volume",      "brightness", "wifi",       "bluetooth",
                                                "dark mode",   "mute",       "unmute",     "sleep",
                                                "lock screen", "battery",    "system info"};
constexpr std::string_view kFilterKeychain[] = {"password", "credential", "keychain", "secret",
                                                "api key",  "token",      "login",    "stored password"};
constexpr std::string_view kFilterSpotlight[] = {"find file",       "search file",       "locate", "spotlight",
                                                 "search for file", "where is the file", "mdfind"};
constexpr std::string_view kFilterExecute[] = {"run script", "execute script", "python",      "node",
                                               "javascript", "run code",       "execute code"};
constexpr std::string_view kFilterEmit[] = {"emit event", "fire event", "trigger event"};

// The size must equal the number of rows. With fewer rows the array would end in groups with an
// empty name and no keywords, and a call of os would match those too.
constexpr std::array<ToolGroup, 13> kFilterGroups = {{
    {"web", kFilterWeb},
    {"event", kFilterEvent},
    {"loop", kFilterLoop},
    {"work", kFilterWork},
    {"desktop", kFilterDesktop},
    {"app", kFilterApp},
    {"organizer", kFilterOrganizer},
    {"music", kFilterMusic},
    {"settings", kFilterSettings},
    {"keychain", kFilterKeychain},
    {"spotlight", kFilterSpotlight},
    {"execute", kFilterExecute},
    {"emit", kFilterEmit},
}};

// Groups that a call of the os tool keeps matched: the parts of os itself.
constexpr std::array<std::string_view, 6> kFilterNotOsParts = {"web", "event", "loop", "work", "emit", "execute"};
constexpr std::size_t kFilterRecentMessages = 5;

// The newest user and assistant messages, lower-cased and joined newest first, so that keywords may also span
// the boundary between two messages.
std::string filter_match_text(std::span<const db::queries::ChatMessage> messages) {
  // Messages of other roles are skipped without counting towards the limit, so a long series of
  // tool results can't push the user's words out. A newest message "please open" after an older
  // "app crashed" gives "please open app crashed", which contains "open app".
  std::string text;
  std::size_t taken = 0;
  for (auto it = messages.rbegin(); it != messages.rend() && taken < kFilterRecentMessages; ++it) {
    if (it->role != "user" && it->role != "assistant") continue;
    if (taken > 0) text += ' ';
    text += common::text::to_lower(it->content);
    ++taken;
  }
  return text;
}

// Tries the keywords first, then the called tools. The tool names are compared whole and with
// their case, unlike the keywords.
bool filter_group_matches(const ToolGroup& group, std::string_view match_text,
                          std::span<const std::string> called_tools) {
  for (const auto keyword : group.keywords) {
    if (match_text.find(keyword) != std::string_view::npos) return true;
  }
  const auto called = [&](std::string_view name) {
    return std::find(called_tools.begin(), called_tools.end(), name) != called_tools.end();
  };
  if (called(group.name)) return true;
  // A group counts as part of os unless it is listed as an exception, so a new row in the table
  // becomes one by default. After a call of os, "music" matches by this rule, while "web" still
  // needs a keyword or a call of its own.
  const bool os_part =
      std::find(kFilterNotOsParts.begin(), kFilterNotOsParts.end(), group.name) == kFilterNotOsParts.end();
  return os_part && called("os");
}

}  // namespace

std::span<const ToolGroup> tool_groups() { return kFilterGroups; }

ToolFilterResult filter_tools(std::span<const ai::ToolDefinition> tools,
                              std::span<const db::queries::ChatMessage> messages,
                              std::span<const std::string> called_tools) {
  ToolFilterResult result;
  if (tools.empty()) return result;
  const std::string match_text = filter_match_text(messages);
  for (const auto& group : kFilterGroups) {
    if (filter_group_matches(group, match_text, called_tools)) result.matched_groups.emplace_back(group.name);
  }
  // The copy doesn't depend on the matches: with no matched group, all tools are still returned.
  result.tools.assign(tools.begin(), tools.end());
  return result;
}

}  // namespace vexo::agent::tool_filter
