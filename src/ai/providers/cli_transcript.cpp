/*
 * Flattens a chat history into one prompt string. build_transcript turns each message into text,
 * with its tool results read by read_tool_result_entries, and keeps one block open for as long as
 * the role stays the same. A change of role renders the open block under its label and starts the
 * next one. No failure is reported: a tool-result value that cannot be read leaves the message
 * with its own text alone.
 */
#include "ai/providers/cli_transcript.hpp"

#include <nlohmann/json.hpp>
#include <string_view>

#include "common/text.hpp"

namespace vexo::ai::providers::cli {

namespace {

// Both stored shapes are first reduced to three pointers into `item`, so one set of checks serves
// both: {"tool_call_id": "c1", "content": "ok"} and ["c1", "ok"] give the same entry.
std::optional<ToolResultEntry> transcript_read_entry(const nlohmann::json& item) {
  ToolResultEntry entry;
  const nlohmann::json* id = nullptr;
  const nlohmann::json* content = nullptr;
  const nlohmann::json* is_error = nullptr;
  if (item.is_object()) {
    const auto find = [&item](const char* key) -> const nlohmann::json* {
      const auto it = item.find(key);
      return it == item.end() ? nullptr : &*it;
    };
    id = find("tool_call_id");
    content = find("content");
    is_error = find("_is_error");
  } else if (item.is_array() && (item.size() == 2 || item.size() == 3)) {
    id = &item[0];
    content = &item[1];
    if (item.size() == 3) is_error = &item[2];
  } else {
    return std::nullopt;
  }
  if (id == nullptr || !id->is_string() || content == nullptr || !content->is_string()) return std::nullopt;
  entry.tool_call_id = id->get<std::string>();
  entry.content = content->get<std::string>();
  // Optional means missing or null.
  if (is_error != nullptr && !is_error->is_null()) {
    if (!is_error->is_boolean()) return std::nullopt;
    entry.is_error = is_error->get<bool>();
  }
  return entry;
}

std::string_view transcript_label(std::string_view role) {
  if (role == "assistant") return "[Assistant]";
  if (role == "system") return "[System]";
  return "[User]";  // "user", "tool" and any unknown role
}

struct TranscriptBlock {
  std::string role;
  std::string text;
};

// Empty text means that no block has been opened yet, which is the state build_transcript starts
// in; its first change of role therefore adds nothing here.
void transcript_finish(const TranscriptBlock& block, std::vector<std::string>& finished) {
  if (block.text.empty()) return;
  std::string out(transcript_label(block.role));
  out += '\n';
  out += block.text;
  finished.push_back(std::move(out));
}

// The message's text with its rendered tool results appended.
std::string transcript_message_text(const ChatMessage& message) {
  std::string text(common::text::trim(message.content));
  if (!message.tool_results) return text;
  const auto entries = read_tool_result_entries(*message.tool_results);
  if (!entries) return text;
  for (const auto& entry : *entries) {
    // An empty result leaves no header either, so a tool message with nothing but empty results
    // ends up empty and is skipped by build_transcript.
    if (entry.content.empty()) continue;
    // The line break only separates: content "done" with result "ok" for c1 gives "done\n[Tool
    // Result: c1]\nok", and without content the text starts at the header.
    if (!text.empty()) text += '\n';
    text += "[Tool Result: ";
    text += entry.tool_call_id;
    text += "]\n";
    text += entry.content;
  }
  return text;
}

}  // namespace

std::optional<std::vector<ToolResultEntry>> read_tool_result_entries(const nlohmann::json& value) {
  if (!value.is_array()) return std::nullopt;
  std::vector<ToolResultEntry> out;
  out.reserve(value.size());
  for (const auto& item : value) {
    auto entry = transcript_read_entry(item);
    // All or nothing: one unreadable element discards the entries already read.
    if (!entry) return std::nullopt;
    out.push_back(std::move(*entry));
  }
  return out;
}

std::string build_transcript(const std::vector<ChatMessage>& messages) {
  std::vector<std::string> finished;
  TranscriptBlock current;
  for (const auto& message : messages) {
    // Mapped before the comparison below, so a tool message can join a user block. Other roles
    // keep their own name: an unknown role after "user" opens a second block, also labelled
    // "[User]".
    std::string role = message.role == "tool" ? std::string("user") : message.role;
    std::string text = transcript_message_text(message);
    if (text.empty()) continue;
    // (An empty block has nothing to merge into, even for a message whose role is empty too.)
    if (!current.text.empty() && role == current.role) {
      // A repeated message (or one the block already quotes) adds nothing.
      if (current.text.find(text) != std::string::npos) continue;
      current.text += "\n\n";
      current.text += text;
      continue;
    }
    transcript_finish(current, finished);
    current = TranscriptBlock{std::move(role), std::move(text)};
  }
  // The last block is still open when the loop ends; without this call the newest messages would
  // be missing.
  transcript_finish(current, finished);

  std::string transcript;
  for (std::size_t i = 0; i < finished.size(); ++i) {
    if (i > 0) transcript += "\n\n";
    transcript += finished[i];
  }
  return transcript;
}

}  // namespace vexo::ai::providers::cli
