/*
 * Chooses a model for a conversation and resolves loosely typed model names. A conversation is
 * classified by its newest user message, and the resulting task key leads through routes,
 * fallbacks and the default to a model that is available. Availability combines the configured
 * provider ids with cooldowns that grow with each failure. Name lookup scores every entry of the
 * fuzzy index against the request. The provider ids, the cooldowns and the index each have their
 * own mutex, so readers of one are not held up by writers of another.
 */
#include "agent/memory/selector.hpp"

#include <algorithm>
#include <array>
#include <mutex>

#include "common/text.hpp"

namespace vexo::agent::memory::selector {

namespace {

// Both tables are searched as substrings of lower-cased text, so their entries must be lower case.
constexpr std::array<std::string_view, 16> kReasoningPhrases = {
    "think through",        "analyze",           "prove",      "step by step",
    "mathematical proof",   "logical reasoning", "derive",     "theorem",
    "hypothesis",           "contradict",        "paradox",    "evaluate the",
    "compare and contrast", "pros and cons",     "trade-offs", "implications"};

constexpr std::array<std::string_view, 23> kCodeWords = {
    "code",     "function", "implement", "refactor", "debug",  "python",   "javascript", "typescript",
    "react",    "rust",     "golang",    "java",     "swift",  "kotlin",   "sql",        "api",
    "endpoint", "database", "algorithm", "compile",  "syntax", "variable", "class"};

template <std::size_t N>
bool selector_contains_any(const std::string& text, const std::array<std::string_view, N>& words) {
  return std::any_of(words.begin(), words.end(), [&](std::string_view w) { return text.find(w) != std::string::npos; });
}

bool selector_has(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

// Provider part (before the first "/") and model part; both empty without a "/".
std::pair<std::string_view, std::string_view> selector_split(std::string_view reference) {
  // Splits at the first slash only, so a model part may contain more of them: "a/b/c" gives "a"
  // and "b/c".
  const auto slash = reference.find('/');
  if (slash == std::string_view::npos) return {{}, {}};
  return {reference.substr(0, slash), reference.substr(slash + 1)};
}

std::vector<std::string> selector_tags(std::string_view a, std::string_view b) {
  std::vector<std::string> tags = fuzzy::qualifiers(a);
  for (auto& t : fuzzy::qualifiers(b)) tags.push_back(std::move(t));
  // Sorted and free of duplicates, because selector_score searches the list with binary_search and
  // charges for its length.
  std::sort(tags.begin(), tags.end());
  tags.erase(std::unique(tags.begin(), tags.end()), tags.end());
  return tags;
}

std::vector<std::string> selector_tokens(std::string_view text) {
  std::vector<std::string> out;
  std::string current;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t start = pos;
    const auto c = common::text::next_code_point(text, pos);
    if (c && common::text::is_whitespace(*c)) {
      if (!current.empty()) out.push_back(std::move(current));
      current.clear();
    } else {
      // Copies the original bytes, so text that cannot be decoded stays in its token.
      current.append(text.substr(start, pos - start));
    }
  }
  if (!current.empty()) out.push_back(std::move(current));
  return out;
}

// The score of one index entry (name k -> reference r) for the prepared request q.
std::int64_t selector_score(const std::string& q, const std::string& cq, const std::vector<std::string>& tokens,
                            const std::vector<std::string>& tq, const std::string& name, const std::string& reference) {
  const std::string k = common::text::to_lower(name);
  const std::string ck = fuzzy::normalize(k);
  const auto [provider, model] = selector_split(reference);
  const std::string rp = common::text::to_lower(provider);
  const std::string rm = common::text::to_lower(model);
  // The bonuses accumulate, so an exact match collects the prefix and substring ones too. The
  // request "opus" against a name "opus" for "anthropic/claude-opus-4" gets 1430 from the direct
  // comparisons, 120 for the token and 360 for the two zero edit distances, 1910 in all.
  std::int64_t s = 0;
  if (q == k) s += 300;
  if (cq == ck) s += 250;
  if (q.starts_with(k)) s += 150;
  if (k.starts_with(q)) s += 140;
  if (cq.starts_with(ck)) s += 130;
  if (ck.starts_with(cq)) s += 120;
  if (selector_has(q, k)) s += 100;
  if (selector_has(k, q)) s += 90;
  // The squeezed forms must exceed two bytes here, as very short ones turn up inside unrelated
  // names.
  if (ck.size() > 2 && selector_has(cq, ck)) s += 80;
  if (cq.size() > 2 && selector_has(ck, cq)) s += 70;
  // Each token scores once, at the strongest place it is found: the name itself, inside the name,
  // the model part, then the provider.
  for (const auto& token : tokens) {
    if (token.size() <= 2) continue;
    if (token == k) {
      s += 120;
    } else if (selector_has(k, token)) {
      s += 60;
    } else if (selector_has(rm, token)) {
      s += 50;
    } else if (selector_has(rp, token)) {
      s += 40;
    }
  }
  // Distances 0 to 3 add 200, 150, 100 or 50 here and 160, 120, 80 or 40 for the squeezed forms.
  // Anything further apart adds nothing.
  if (auto d = fuzzy::within_edit_distance(q, k)) s += 200 - 50 * static_cast<std::int64_t>(*d);
  if (auto d = fuzzy::within_edit_distance(cq, ck)) s += 160 - 40 * static_cast<std::int64_t>(*d);
  const auto tc = selector_tags(k, rm);
  // A requested variant earns 60 per shared qualifier and costs 30 if the entry has only other
  // ones. An entry without qualifiers is left alone. If the request names no variant, each
  // qualifier of the entry costs 15, which favours the plain model.
  if (!tq.empty()) {
    if (!tc.empty()) {
      const auto hits = std::count_if(
          tq.begin(), tq.end(), [&](const std::string& t) { return std::binary_search(tc.begin(), tc.end(), t); });
      s += hits > 0 ? 60 * hits : -30;
    }
  } else {
    s -= 15 * static_cast<std::int64_t>(tc.size());
  }
  return s;
}

}  // namespace

// These strings are the keys of task_routing_ and fallbacks_, so changing one disconnects the
// configuration stored under it.
std::string_view task_key(TaskKind kind) {
  switch (kind) {
    case TaskKind::Vision:
      return "vision";
    case TaskKind::Audio:
      return "audio";
    case TaskKind::Reasoning:
      return "reasoning";
    case TaskKind::Code:
      return "code";
    case TaskKind::General:
      return "general";
  }
  return "general";
}

// The order of the checks settles mixed messages: media markers beat words, and reasoning phrases
// beat code words, so "debug this step by step" is Reasoning. Without a user message the task is
// General.
TaskKind classify_messages(const Messages& messages) {
  const auto user = std::find_if(messages.rbegin(), messages.rend(), [](const auto& m) { return m.role == "user"; });
  if (user == messages.rend()) return TaskKind::General;
  const std::string text = common::text::to_lower(user->content);
  // Looks for image markers in the raw message text, with and without a space after the JSON
  // colon.
  if (selector_has(text, "data:image/") || selector_has(text, R"("type":"image")") ||
      selector_has(text, R"("type": "image")")) {
    return TaskKind::Vision;
  }
  if (selector_has(text, "data:audio/") || selector_has(text, R"("type":"audio")")) return TaskKind::Audio;
  if (selector_contains_any(text, kReasoningPhrases)) return TaskKind::Reasoning;
  if (selector_contains_any(text, kCodeWords)) return TaskKind::Code;
  return TaskKind::General;
}

common::Clock::Duration ModelSelector::cooldown_for(std::uint32_t failures) {
  const std::uint32_t k = std::max<std::uint32_t>(failures, 1);
  // The wait doubles from 5 seconds: 10 for the second failure, 40 for the fourth, 2560 for the
  // tenth, and 3600 from the eleventh on. The count is tested before shifting, so a large one
  // cannot overflow the shift. Zero failures are treated as one.
  const std::int64_t seconds = k - 1 >= 10 ? 3600 : std::min<std::int64_t>(std::int64_t{5} << (k - 1), 3600);
  return std::chrono::seconds(seconds);
}

ModelSelector::ModelSelector(const config::ModelsConfig& catalogue, common::Clock& clock)
    : clock_(clock), catalogue_(catalogue.providers) {
  if (catalogue.defaults) default_model_ = catalogue.defaults->primary;
  if (catalogue.task_routing) {
    const auto& routing = *catalogue.task_routing;
    const std::pair<const char*, const std::string*> routes[] = {{"vision", &routing.vision},
                                                                 {"audio", &routing.audio},
                                                                 {"reasoning", &routing.reasoning},
                                                                 {"code", &routing.code},
                                                                 {"general", &routing.general}};
    for (const auto& [key, model] : routes) {
      // An empty route is left out, so that selection moves on to the fallbacks instead of finding
      // an empty model name.
      if (!model->empty()) task_routing_[key] = *model;
    }
    fallbacks_ = routing.fallbacks;
  }
  // Gives a usable index before set_aliases is called, though without aliases or a live provider
  // to stand behind "api".
  index_ = fuzzy::build_index(catalogue_, {}, {});
}

std::optional<std::string> ModelSelector::resolve_model_name(std::string_view requested) const {
  // Held until the return, because best points into the index and set_aliases may replace it.
  std::shared_lock lock(index_mutex_);
  if (!index_) return std::nullopt;
  const std::string q(common::text::trim(common::text::to_lower(requested)));
  if (q.empty()) return std::nullopt;
  const std::string cq = fuzzy::normalize(q);
  const auto tokens = selector_tokens(q);
  const auto tq = fuzzy::qualifiers(q);
  const std::string* best = nullptr;
  std::int64_t best_score = 0;
  for (const auto& [name, reference] : *index_) {
    const std::int64_t s = selector_score(q, cq, tokens, tq, name, reference);
    if (s < 1) continue;
    // On equal scores the shorter reference wins.
    if (!best || s > best_score || (s == best_score && reference.size() < best->size())) {
      best = &reference;
      best_score = s;
    }
  }
  // A best score under 50 counts as no match, so a faint resemblance does not pick a model.
  if (!best || best_score < 50) return std::nullopt;
  return *best;
}

// Lists each model once, under its shortest usable name. Names under three bytes, pure numbers and
// full references are passed over, and a model with no other name is absent from the list.
std::string ModelSelector::model_list_text() const {
  std::shared_lock lock(index_mutex_);
  if (!index_ || index_->empty()) return {};
  std::map<std::string, std::string> shortest;  // reference -> name
  for (const auto& [name, reference] : *index_) {
    const bool digits = std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (name.size() < 3 || name.find('/') != std::string::npos || digits) continue;
    const auto it = shortest.find(reference);
    if (it == shortest.end()) {
      shortest.emplace(reference, name);
    } else if (name.size() < it->second.size()) {
      it->second = name;
    }
  }
  std::vector<std::string> lines;
  for (const auto& [reference, name] : shortest) lines.push_back("- " + name + ": " + reference);
  // The map is ordered by reference, so the lines are sorted again to come out by name.
  std::sort(lines.begin(), lines.end());
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) out += (i ? "\n" : "") + lines[i];
  return out;
}

// Takes the ids as an argument because callers already hold provider_ids_mutex_. The cooldown lock
// is taken inside that one, and new code should keep this order. An empty id list, or a model
// without a provider part, skips the provider check.
bool ModelSelector::available_with(std::string_view model, const std::vector<std::string>& provider_ids) const {
  const auto [provider, rest] = selector_split(model);
  if (!provider_ids.empty() && !provider.empty() &&
      std::find(provider_ids.begin(), provider_ids.end(), provider) == provider_ids.end()) {
    return false;
  }
  std::shared_lock lock(cooldowns_mutex_);
  // Cooldowns are found by exact text, so a model must be marked under the same spelling it is
  // selected by.
  const auto it = cooldowns_.find(model);
  return it == cooldowns_.end() || clock_.steady_now() >= it->second.until;
}

bool ModelSelector::is_available(std::string_view model) const {
  std::shared_lock lock(provider_ids_mutex_);
  return available_with(model, provider_ids_);
}

std::string ModelSelector::select_for_messages(const Messages& messages) const {
  // Held for the whole choice, so that all candidates are judged against the same list. For that
  // reason the code below calls available_with and not is_available, which would lock this mutex
  // again.
  std::shared_lock lock(provider_ids_mutex_);
  const TaskKind kind = classify_messages(messages);
  const std::string key(task_key(kind));
  if (const auto it = task_routing_.find(key); it != task_routing_.end() && available_with(it->second, provider_ids_)) {
    return it->second;
  }
  if (const auto it = fallbacks_.find(key); it != fallbacks_.end()) {
    for (const auto& model : it->second) {
      if (available_with(model, provider_ids_)) return model;
    }
  }
  // A General task has already tried this route above.
  if (kind != TaskKind::General) {
    const auto it = task_routing_.find("general");
    if (it != task_routing_.end() && available_with(it->second, provider_ids_)) return it->second;
  }
  if (available_with(default_model_, provider_ids_)) return default_model_;
  // As a last resort, takes the first active and available model in catalogue order.
  for (const auto& [provider, models] : catalogue_) {
    for (const auto& model : models) {
      const std::string reference = provider + "/" + model.id;
      if (model.active.value_or(true) && available_with(reference, provider_ids_)) return reference;
    }
  }
  // With nothing available the default is returned anyway, so the result may be a model still in
  // cooldown.
  return default_model_;
}

// Capabilities in the catalogue are checked first, by exact spelling. If none of them matches, or
// the model is not listed, the name decides.
bool ModelSelector::supports_thinking(std::string_view model) const {
  const auto [provider, id] = selector_split(model);
  if (const auto it = catalogue_.find(std::string(provider)); it != catalogue_.end()) {
    for (const auto& def : it->second) {
      if (def.id != id) continue;
      for (const auto& capability : def.capabilities) {
        if (capability == "extended_thinking" || capability == "reasoning" || capability == "thinking") return true;
      }
    }
  }
  const std::string lowered = common::text::to_lower(model);
  return selector_has(lowered, "opus") || selector_has(lowered, "o1") || selector_has(lowered, "o3");
}

void ModelSelector::mark_cooldown(std::string_view model) {
  std::unique_lock lock(cooldowns_mutex_);
  const auto now = clock_.steady_now();
  auto it = cooldowns_.find(model);
  // A new entry starts at zero failures, so the increment below makes it the first. The count
  // outlives the cooldown, and a third failure waits 20 seconds even if the earlier waits are long
  // over.
  if (it == cooldowns_.end()) it = cooldowns_.emplace(std::string(model), CooldownEntry{now, 0}).first;
  it->second.failures += 1;
  it->second.until = now + cooldown_for(it->second.failures);
}

// Leaves the name index as it is. The target of "api" follows the new ids only when set_aliases
// runs afterwards.
void ModelSelector::set_provider_ids(std::vector<std::string> ids) {
  std::unique_lock lock(provider_ids_mutex_);
  provider_ids_ = std::move(ids);
}

void ModelSelector::set_aliases(const std::map<std::string, std::string>& aliases) {
  std::map<std::string, bool> live;
  {
    // This lock is released before the index lock is taken, so the two are never held together.
    std::shared_lock lock(provider_ids_mutex_);
    for (const auto& [provider, models] : catalogue_) {
      live[provider] = std::find(provider_ids_.begin(), provider_ids_.end(), provider) != provider_ids_.end();
    }
  }
  // Built before the exclusive lock is taken, so name lookups are held up only for the swap.
  auto index = fuzzy::build_index(catalogue_, aliases, live);
  std::unique_lock lock(index_mutex_);
  index_ = std::move(index);
}

std::string classify_task(const ModelSelector& selector, const Messages& messages) {
  return selector.select_for_messages(messages);
}

bool supports_thinking(const ModelSelector& selector, std::string_view model) {
  return selector.supports_thinking(model);
}

// Loads the models configuration on each call; a caller that already has a catalogue can use
// cheap_model_from directly.
std::string cheap_model() { return cheap_model_from(config::models::load_models_config()); }

// Uses the first default fallback as the cheap model, or a fixed id if there is none.
std::string cheap_model_from(const config::ModelsConfig& catalogue) {
  if (!catalogue.defaults || catalogue.defaults->fallbacks.empty()) return "claude-haiku-4-5-20251001";
  const std::string& first = catalogue.defaults->fallbacks.front();
  // Cuts at the last slash, unlike selector_split: "a/b/c" gives "c", and a name without a slash
  // is returned whole.
  const auto slash = first.rfind('/');
  return slash == std::string::npos ? first : first.substr(slash + 1);
}

}  // namespace vexo::agent::memory::selector
