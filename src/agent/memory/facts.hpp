#pragma once
// The facts a model extracts from a conversation, as its JSON reply gives them, and the strict reader of
// that reply.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vexo::agent::memory {

// One extracted fact.
struct Fact {
  std::string key{};
  std::string value{};
  std::string category{};  // carried as data; the list the fact arrives in decides where it is filed
  std::vector<std::string> tags{};
  double confidence = 0.75;         // as the model wrote it, not range-checked
  std::optional<bool> explicit_{};  // "explicit": true when the user stated it; null or absent: unknown
};

// The whole reply: six lists, each possibly empty.
struct ExtractedFacts {
  std::vector<Fact> preferences{};
  std::vector<Fact> entities{};
  std::vector<Fact> decisions{};
  std::vector<Fact> styles{};
  std::vector<Fact> artifacts{};
  std::vector<Fact> task_context{};
};

// Reads the JSON object (or positional array) of a reply. Unknown keys are skipped; a repeated known key,
// a null list, a fact without key or value, or a wrong type anywhere rejects the whole reply with the
// reader's message (which names the line and column).
std::expected<ExtractedFacts, std::string> parse_extracted_facts(std::string_view json);

}  // namespace vexo::agent::memory
