#pragma once
// Fact extraction: after a run, a model reads the session's conversation and returns the facts worth
// keeping, which fact storage files as memories of the user. One request to the first provider, no
// fallback, no concurrency permit; every failure ends in the log only.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/memory/facts.hpp"
#include "agent/provider_list.hpp"
#include "ai/provider.hpp"
#include "db/pool.hpp"
#include "db/queries/chats.hpp"

namespace vexo::agent::memory {

// What a scheduled extraction works on; owned by its task.
struct ExtractionJob {
  std::vector<db::queries::ChatMessage> messages{};  // the session's stored messages, oldest first
  std::string user_id{};
  std::string session_id{};
  std::shared_ptr<const ProviderList> providers{};  // the runner's live list
  std::optional<db::DbPool> db{};
};

inline constexpr std::size_t kMaxMessageBytes = 500;
inline constexpr std::size_t kMaxConversationBytes = 15'000;

// "role: content" lines, oldest first, of the newest messages that fit 15,000 bytes: tool messages and
// empty ones skipped, content over 500 bytes cut at a character boundary with "..." added.
std::string format_conversation(const std::vector<db::queries::ChatMessage>& messages);
// The first balanced JSON object of a reply (fences and text around it ignored), or nothing.
std::optional<std::string> strip_json_fence(std::string_view reply);
// The extraction request for a conversation text.
ai::ChatRequest extraction_request(const std::string& conversation);
// Asks the provider for the conversation's facts. Nothing when there is no conversation text, the call
// fails (WARN), the reply holds no object, or the object does not parse (WARN).
std::optional<ExtractedFacts> extract_facts(ai::Provider& provider,
                                            const std::vector<db::queries::ChatMessage>& messages);
// Extracts with the list's first provider (nothing when there is none) and stores the facts for the user.
void run_extraction_job(const ExtractionJob& job);

}  // namespace vexo::agent::memory
