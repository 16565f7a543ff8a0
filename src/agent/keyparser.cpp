/*
 * Splits a session key at its colons and fills a SessionKeyInfo from the positions of the segments
 * and a few marker words. parse_session_key first offers the segments to keyparser_owner_key, and
 * a key claimed there skips the general layout and the marker search. Otherwise channel and chat
 * are read from the front, and a topic or thread marker found afterwards can overwrite the chat id
 * and rest.
 */
#include "agent/keyparser.hpp"

#include <vector>

namespace vexo::agent::keyparser {

namespace {

// Empty segments are kept, so "a::b" gives "a", "" and "b", and there is at least one segment for
// any key, which is why index 0 can be read unchecked. The views point into the caller's key.
std::vector<std::string_view> keyparser_segments(std::string_view key) {
  std::vector<std::string_view> out;
  std::size_t from = 0;
  while (true) {
    const std::size_t colon = key.find(':', from);
    if (colon == std::string_view::npos) {
      out.push_back(key.substr(from));
      return out;
    }
    out.push_back(key.substr(from, colon - from));
    from = colon + 1;
  }
}

// Segments [first, last) joined with ":" (0-based, clamped; empty when none).
std::string keyparser_join(const std::vector<std::string_view>& segments, std::size_t first, std::size_t last) {
  std::string out;
  for (std::size_t i = first; i < last && i < segments.size(); ++i) {
    if (i > first) out += ':';
    out += segments[i];
  }
  return out;
}

std::string keyparser_at(const std::vector<std::string_view>& segments, std::size_t index) {
  return index < segments.size() ? std::string(segments[index]) : std::string();
}

// Keys owned by an agent, a sub-agent, a role or an ACP client: their own layout, no markers.
bool keyparser_owner_key(const std::vector<std::string_view>& s, SessionKeyInfo& info) {
  const std::size_t n = s.size();
  if (s[0] == "acp") {
    info.is_acp = true;
    info.rest = keyparser_join(s, 1, n);
  } else if (s[0] == "subagent") {
    info.is_subagent = true;
    info.rest = keyparser_join(s, 1, n);
  } else if (s[0] == "agent") {
    info.agent_id = keyparser_at(s, 1);
    info.rest = keyparser_join(s, 2, n);
  } else if (s[0] == "role") {
    info.role_id = keyparser_at(s, 1);
    // The channel also stays part of rest: "role:ops:web:7" gives channel "web" and rest "web:7".
    if (n >= 3) {
      info.channel = s[2];
      info.rest = keyparser_join(s, 2, n);
    }
  } else {
    return false;
  }
  return true;
}

}  // namespace

SessionKeyInfo parse_session_key(std::string_view key) {
  SessionKeyInfo info;
  info.raw = std::string(key);
  if (key.empty()) return info;
  const auto s = keyparser_segments(key);
  const std::size_t n = s.size();
  if (keyparser_owner_key(s, info)) return info;

  if (n >= 3) {
    info.channel = s[0];
    if (s[1] == "dm" || s[1] == "group" || s[1] == "channel") {
      info.chat_type = s[1];
      info.chat_id = s[2];
      info.rest = keyparser_join(s, 3, n);
    } else if (s[1] == "topic" || s[1] == "thread") {
      info.chat_id = s[2];
      info.parent_key = s[0];
      info.rest = keyparser_join(s, 3, n);
      (s[1] == "topic" ? info.is_topic : info.is_thread) = true;
    }
  }

  // The first marker anywhere but in the last segment names the topic or thread that follows it.
  for (std::size_t i = 0; i + 1 < n; ++i) {
    // In "web:dm:7:thread:9" the marker at index 3 replaces chat id "7" with "9" and makes
    // "web:dm:7" the parent; nothing follows the id, so rest keeps the "thread:9" set above.
    if (s[i] != "topic" && s[i] != "thread") continue;
    info.chat_id = s[i + 1];
    info.parent_key = keyparser_join(s, 0, i);
    if (i + 2 < n) info.rest = keyparser_join(s, i + 2, n);
    (s[i] == "topic" ? info.is_topic : info.is_thread) = true;
    break;
  }
  return info;
}

// Topic "general" and id "42" give "corvanet:general:42", which parse_session_key reads as channel
// "corvanet" without a chat id.
std::string cloud_session_key(std::string_view topic, std::string_view id) {
  if (topic.empty() || id.empty()) return {};
  return "corvanet:" + std::string(topic) + ":" + std::string(id);
}

}  // namespace vexo::agent::keyparser
