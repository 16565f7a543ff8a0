#pragma once
// Keeping a model request small without touching the store: split the history into a recent window (sent)
// and an older part (summarised), summarise the older part in a few plain lines, and replace bulky old tool
// results inside the window by a one-line marker. All three work on copies and never fail.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "db/queries/chats.hpp"

namespace vexo::agent::pruning {

// The window holds at most this many estimated tokens and messages of earlier runs.
inline constexpr std::uint64_t kWindowTokenLimit = 40000;
inline constexpr std::size_t kWindowMessageLimit = 20;
// Bytes an inline image ("data:image/" in the content) counts for in estimates.
inline constexpr std::size_t kImageSurchargeBytes = 8000;
// A user request longer than this many bytes is cut (on a character boundary) and marked "...".
inline constexpr std::size_t kSummaryRequestBytes = 200;
// The summary never exceeds this many bytes: the objective and the tool list get a bounded line each, and
// the user requests the rest, the newest first (older ones are left out when they no longer fit).
inline constexpr std::size_t kSummaryMaxBytes = 4096;
inline constexpr std::size_t kSummaryLineMaxBytes = 1024;

// A history divided into the window sent to the model (a suffix) and the older part before it (a prefix).
struct SplitHistory {
  std::vector<db::queries::ChatMessage> recent;
  std::vector<db::queries::ChatMessage> older;
};

// Estimated tokens of one message: bytes of content, tool calls and tool results (plus the image surcharge
// when the content holds an inline image) divided by 4.
std::uint64_t estimate_tokens(const db::queries::ChatMessage& message);
// The sum over the list.
std::uint64_t estimate_tokens(const std::vector<db::queries::ChatMessage>& messages);

// Splits the history. Messages created at or after cutoff (the current run's) always stay in the window; the
// window never begins with a tool result, and never comes out empty for a non-empty history (a single
// oversized newest message is kept).
SplitHistory split_history(std::vector<db::queries::ChatMessage> messages, std::int64_t cutoff);

// Plain-text lines on the older part: "Active objective: ...", "User requests: ...; ...", "Tools used: ...,
// ..." (each only when it has something), joined by "\n"; at most kSummaryMaxBytes.
std::string build_context_summary(const std::vector<db::queries::ChatMessage>& older, std::string_view objective);

// Replaces old, large results of the os/web/file/shell/system tools by "[trimmed: <tool> result]" when there
// are at least six such results and the trims save at least 3000 tokens; otherwise returns the list as is.
std::vector<db::queries::ChatMessage> prune_messages(std::vector<db::queries::ChatMessage> messages,
                                                     std::uint64_t budget);

}  // namespace vexo::agent::pruning
