#include "agent/pruning.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <unordered_set>
#include <utility>

#include "agent/stored_tools.hpp"
#include "common/text.hpp"

namespace vexo::agent::pruning {

namespace {

constexpr std::size_t kPruneMinCandidates = 6;
constexpr std::size_t kPruneMinAgeWithinBudget = 6;
constexpr std::size_t kPruneMinAgeOverBudget = 3;
constexpr std::size_t kPruneMinTrimmedBytes = 400;
constexpr std::int64_t kPruneTrimmedEstimate = 10;
constexpr std::uint64_t kPruneMinSaving = 3000;

// Tools whose results are bulky and whose old output the model rarely needs again verbatim.
constexpr std::array<std::string_view, 5> kPrunableTools = {"os", "web", "file", "shell", "system"};

// Bytes a message counts for in estimates and trimming.
std::size_t prune_size(const db::queries::ChatMessage& message) {
  std::size_t bytes = message.content.size();
  if (message.tool_calls) bytes += message.tool_calls->size();
  if (message.tool_results) bytes += message.tool_results->size();
  if (message.content.find("data:image/") != std::string::npos) bytes += kImageSurchargeBytes;
  return bytes;
}

// True when the message would show the model a tool result.
bool split_carries_result(const db::queries::ChatMessage& message) {
  if (message.role == "tool") return true;
  return message.tool_results && !message.tool_results->empty() && *message.tool_results != "[]";
}

// The text whole when it fits, else cut so that it plus "..." fits.
std::string summary_cut(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return std::string(text);
  return std::string(common::text::utf8_prefix(text, max_bytes - 3)) + "...";
}

// One user request as the summary lists it.
std::string summary_request(std::string_view content) {
  if (content.size() <= kSummaryRequestBytes) return std::string(content);
  return std::string(common::text::utf8_prefix(content, kSummaryRequestBytes)) + "...";
}

// The tool name that makes the results behind this assistant message prunable, if any: the first call's name,
// when it is one of the bulky tools.
std::optional<std::string> prune_tool_of(const db::queries::ChatMessage& assistant) {
  const auto calls = stored_tools::parse_array(assistant.tool_calls);
  if (!calls || calls->empty()) return std::nullopt;
  const auto* name = stored_tools::text_field(calls->front(), "name");
  if (name == nullptr) return std::nullopt;
  if (std::find(kPrunableTools.begin(), kPrunableTools.end(), *name) == kPrunableTools.end()) return std::nullopt;
  return *name;
}

void prune_trim(db::queries::ChatMessage& message, const std::string& tool) {
  const std::string marker = "[trimmed: " + tool + " result]";
  auto placeholder = [&marker](const std::string& call_id) {
    return nlohmann::json{{"content", marker}, {"is_error", false}, {"tool_call_id", call_id}};
  };
  auto trimmed = nlohmann::json::array();
  if (const auto old = stored_tools::parse_array(message.tool_results)) {
    for (const auto& element : *old) {
      const auto* call_id = stored_tools::text_field(element, "tool_call_id");
      trimmed.push_back(placeholder(call_id != nullptr ? *call_id : std::string()));
    }
  } else {
    trimmed.push_back(placeholder(std::string()));
  }
  message.content = marker;
  message.tool_results = stored_tools::compact(trimmed);
  message.token_estimate = kPruneTrimmedEstimate;
}

}  // namespace

std::uint64_t estimate_tokens(const db::queries::ChatMessage& message) { return prune_size(message) / 4; }

std::uint64_t estimate_tokens(const std::vector<db::queries::ChatMessage>& messages) {
  std::uint64_t total = 0;
  for (const auto& message : messages) total += estimate_tokens(message);
  return total;
}

SplitHistory split_history(std::vector<db::queries::ChatMessage> messages, std::int64_t cutoff) {
  SplitHistory split;
  if (messages.size() <= kWindowMessageLimit && estimate_tokens(messages) <= kWindowTokenLimit) {
    split.recent = std::move(messages);
    return split;
  }

  // Walk from the newest message; a message of an earlier run ends the window once it is full.
  std::size_t start = 0;
  std::uint64_t total = 0;
  std::size_t walked = 0;
  for (std::size_t i = messages.size(); i-- > 0; ++walked) {
    total += estimate_tokens(messages[i]);
    if (messages[i].created_at < cutoff && (total > kWindowTokenLimit || walked >= kWindowMessageLimit)) {
      start = i + 1;
      break;
    }
  }
  // An oversized newest message is still sent: a request without the latest message would be meaningless.
  if (start == messages.size()) start = messages.size() - 1;
  // A result without its call cannot be sent: take the messages before it in until the window starts clean.
  while (start > 0 && split_carries_result(messages[start])) --start;

  const auto cut = messages.begin() + static_cast<std::ptrdiff_t>(start);
  split.older.assign(std::make_move_iterator(messages.begin()), std::make_move_iterator(cut));
  split.recent.assign(std::make_move_iterator(cut), std::make_move_iterator(messages.end()));
  return split;
}

std::string build_context_summary(const std::vector<db::queries::ChatMessage>& older, std::string_view objective) {
  std::vector<std::string> lines;
  if (!objective.empty()) {
    lines.push_back(summary_cut("Active objective: " + std::string(objective), kSummaryLineMaxBytes));
  }

  std::string tools;
  std::unordered_set<std::string> seen;
  bool tools_full = false;
  for (const auto& message : older) {
    if (tools_full || message.role != "assistant") continue;
    const auto calls = stored_tools::parse_array(message.tool_calls);
    if (!calls) continue;
    for (const auto& call : *calls) {
      const auto* name = stored_tools::text_field(call, "name");
      if (name == nullptr || !seen.insert(*name).second) continue;
      const std::string_view lead = tools.empty() ? "Tools used: " : ", ";
      if (tools.size() + lead.size() + name->size() > kSummaryLineMaxBytes) {
        tools_full = true;
        break;
      }
      tools.append(lead).append(*name);
    }
  }

  // The requests get what the other lines leave, newest first, so the latest wishes survive a long history.
  std::size_t used = tools.size() + (tools.empty() ? 0 : 1);
  for (const auto& line : lines) used += line.size() + 1;
  const std::size_t room = kSummaryMaxBytes - used;
  constexpr std::string_view kRequestsLead = "User requests: ";
  std::vector<std::string> requests;
  std::size_t requests_size = kRequestsLead.size();
  for (auto it = older.rbegin(); it != older.rend(); ++it) {
    if (it->role != "user" || it->content.empty()) continue;
    std::string request = summary_request(it->content);
    const std::size_t added = request.size() + (requests.empty() ? 0 : 2);
    if (requests_size + added > room) break;
    requests_size += added;
    requests.push_back(std::move(request));
  }
  if (!requests.empty()) {
    std::string line(kRequestsLead);
    for (auto it = requests.rbegin(); it != requests.rend(); ++it) {
      if (it != requests.rbegin()) line += "; ";
      line += *it;
    }
    lines.push_back(std::move(line));
  }
  if (!tools.empty()) lines.push_back(std::move(tools));

  std::string summary;
  for (const auto& line : lines) {
    if (!summary.empty()) summary += '\n';
    summary += line;
  }
  return summary;
}

std::vector<db::queries::ChatMessage> prune_messages(std::vector<db::queries::ChatMessage> messages,
                                                     std::uint64_t budget) {
  struct Candidate {
    std::size_t position;
    std::size_t age;
    std::string tool;
  };
  std::vector<Candidate> candidates;
  std::optional<std::string> tool_before;  // of the nearest assistant message seen so far
  for (std::size_t p = 0; p < messages.size(); ++p) {
    const auto& message = messages[p];
    const bool may_hold_result = message.role == "tool" || message.role == "assistant";
    const auto& results = message.tool_results;
    const bool has_results = !stored_tools::carries_nothing(results);
    if (may_hold_result && has_results && tool_before) {
      candidates.push_back({p, messages.size() - p, *tool_before});
    }
    if (message.role == "assistant") tool_before = prune_tool_of(message);
  }
  if (candidates.size() < kPruneMinCandidates) return messages;

  const std::uint64_t total = estimate_tokens(messages);
  const std::size_t min_age = total < budget ? kPruneMinAgeWithinBudget : kPruneMinAgeOverBudget;
  std::vector<const Candidate*> trims;
  std::uint64_t saving = 0;
  for (const auto& candidate : candidates) {
    const std::size_t size = prune_size(messages[candidate.position]);
    if (candidate.age < min_age || size < kPruneMinTrimmedBytes) continue;
    trims.push_back(&candidate);
    saving += size / 4 - kPruneTrimmedEstimate;
  }
  // Small savings are not worth losing the model's view of what the tools said.
  if (saving < kPruneMinSaving) return messages;
  for (const auto* trim : trims) prune_trim(messages[trim->position], trim->tool);
  return messages;
}

}  // namespace vexo::agent::pruning
