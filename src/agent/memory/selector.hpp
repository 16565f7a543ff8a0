#pragma once
// ModelSelector: answers the agent runner's model questions. It routes a turn without a chosen model by
// the kind of the latest user request (with fallbacks and per-model cooldowns), resolves loosely written
// model names against the fuzzy index, tells which models can think at length, and names the cheap model
// for side calls. One selector per process, shared by all runs.
#include <cstdint>
#include <map>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "agent/memory/fuzzy.hpp"
#include "common/clock.hpp"
#include "config/models.hpp"
#include "db/queries/chats.hpp"

namespace vexo::agent::memory::selector {

using Messages = std::vector<db::queries::ChatMessage>;

enum class TaskKind { Vision, Audio, Reasoning, Code, General };

// "vision", "audio", "reasoning", "code" or "general".
std::string_view task_key(TaskKind kind);
// The kind of the newest "user" message (General when there is none), by substring tests on its
// lower-cased content: image data, audio data, reasoning phrases, code words, in that order.
TaskKind classify_messages(const Messages& messages);
// The runner's name for classify_messages.
inline TaskKind detect_task_signals(const Messages& messages) { return classify_messages(messages); }

class ModelSelector {
 public:
  // Cooldown of the k-th marking: 5 s x 2^(k-1), at most an hour.
  static common::Clock::Duration cooldown_for(std::uint32_t failures);

  // From the catalogue: default model, task routing and fallbacks, providers; an index without aliases.
  // The clock times cooldowns and must outlive the selector.
  explicit ModelSelector(const config::ModelsConfig& catalogue, common::Clock& clock = common::SystemClock::instance());

  // The best-scoring index entry's reference for a loosely written name, when it scores 50 or more.
  std::optional<std::string> resolve_model_name(std::string_view requested) const;
  // The runner's name for resolve_model_name.
  std::optional<std::string> select_model(std::string_view requested) const { return resolve_model_name(requested); }
  // "- " + shortest usable lookup name + ": " + reference per model, lines sorted, joined with "\n".
  std::string model_list_text() const;
  // The model for a turn without a chosen model: the kind's route, its fallbacks, the general route, the
  // default, any active available catalogue model, else the default anyway (possibly empty).
  std::string select_for_messages(const Messages& messages) const;
  // True when the catalogue lists "extended_thinking", "reasoning" or "thinking" for the model, or the
  // lower-cased reference contains "opus", "o1" or "o3".
  bool supports_thinking(std::string_view model) const;
  // False when the provider part names a provider that is not loaded, or the model is cooling down.
  bool is_available(std::string_view model) const;
  // Counts one more failure of the model and makes it unavailable for cooldown_for(failures).
  void mark_cooldown(std::string_view model);
  // Replaces the ids of the loaded providers (an empty list restricts nothing).
  void set_provider_ids(std::vector<std::string> ids);
  // The runner's name for set_provider_ids.
  void set_models(std::vector<std::string> ids) { set_provider_ids(std::move(ids)); }
  // Rebuilds the fuzzy index from the catalogue and these aliases (loaded providers count as live).
  void set_aliases(const std::map<std::string, std::string>& aliases);

 private:
  struct CooldownEntry {
    common::Clock::TimePoint until;
    std::uint32_t failures = 0;
  };
  bool available_with(std::string_view model, const std::vector<std::string>& provider_ids) const;

  common::Clock& clock_;
  std::string default_model_;
  std::map<std::string, std::string> task_routing_;
  std::map<std::string, std::vector<std::string>> fallbacks_;
  std::map<std::string, std::vector<config::models::ModelDef>> catalogue_;

  mutable std::shared_mutex cooldowns_mutex_;
  std::map<std::string, CooldownEntry, std::less<>> cooldowns_;
  mutable std::shared_mutex index_mutex_;
  std::optional<fuzzy::FuzzyIndex> index_;
  mutable std::shared_mutex provider_ids_mutex_;
  std::vector<std::string> provider_ids_;
};

// The model the selector routes the messages to (select_for_messages); may be empty.
std::string classify_task(const ModelSelector& selector, const Messages& messages);
// selector.supports_thinking(model).
bool supports_thinking(const ModelSelector& selector, std::string_view model);
// The model id for side calls from the catalogue's default fallbacks (reads models.yaml on every call).
std::string cheap_model();
// The same from a given catalogue: the first default fallback after its last "/", or
// "claude-haiku-4-5-20251001" when there is none.
std::string cheap_model_from(const config::ModelsConfig& catalogue);

}  // namespace vexo::agent::memory::selector
