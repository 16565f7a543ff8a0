/*
 * Builds the table of loose model names and supplies the text comparisons used to score a request
 * against it. The order of writes in build_index decides who owns a contested name: plain
 * assignments replace an earlier owner, while try_emplace yields to it. The keys are lower-cased
 * on the way in, so a lookup has to lower-case its text too.
 */
#include "agent/memory/fuzzy.hpp"

#include <algorithm>

#include "common/text.hpp"

namespace vexo::agent::memory::fuzzy {

namespace {

// A model whose active flag is unset counts as active.
bool fuzzy_is_active(const config::models::ModelDef& model) { return model.active.value_or(true); }

// A sequence that cannot be decoded becomes U+FFFD, so it still counts as one character in the
// edit distance.
std::u32string fuzzy_code_points(std::string_view text) {
  std::u32string out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const auto c = common::text::next_code_point(text, pos);
    out.push_back(c ? *c : U'\uFFFD');
  }
  return out;
}

}  // namespace

FuzzyIndex build_index(const std::map<std::string, std::vector<config::models::ModelDef>>& providers,
                       const std::map<std::string, std::string>& aliases, const std::map<std::string, bool>& live) {
  FuzzyIndex index;
  for (const auto& [alias, target] : aliases) index[common::text::to_lower(alias)] = target;

  std::optional<std::string> default_model;
  std::map<std::string, std::vector<std::string>> capability_candidates;
  std::map<std::string, std::string> capability_preferred;
  // The map iterates in provider name order, so "first" and "last" below follow the alphabet and
  // not the configuration file.
  for (const auto& [provider, models] : providers) {
    const auto first = std::find_if(models.begin(), models.end(), fuzzy_is_active);
    // A provider with no active model adds no names, not even its own.
    if (first == models.end()) continue;
    const std::string first_ref = provider + "/" + first->id;
    index[common::text::to_lower(provider)] = first_ref;
    // With an empty live map no default is picked, so this step gives "api" no target.
    if (!default_model && !live.empty()) {
      const auto it = live.find(provider);
      if (it != live.end() && it->second) default_model = first_ref;
    }
    for (const auto& model : models) {
      if (!fuzzy_is_active(model)) continue;
      const std::string full = provider + "/" + model.id;
      // An id offered by two providers ends up at the later one, while the full reference written
      // next stays distinct.
      index[common::text::to_lower(model.id)] = full;
      index[common::text::to_lower(full)] = full;
      if (!model.display_name.empty()) index[common::text::to_lower(model.display_name)] = full;
      // Pieces are weak names and keep their first owner. For "claude-opus-4" only "opus" is
      // added: "claude" is excluded and "4" is too short.
      for (const auto& piece : id_tokens(common::text::to_lower(model.id))) index.try_emplace(piece, full);
      for (const auto& capability : model.capabilities) {
        const std::string key = common::text::to_lower(capability);
        capability_candidates[key].push_back(full);
        // When several models with the capability are preferred, the last one visited wins.
        if (model.preferred) capability_preferred[key] = full;
      }
    }
  }
  // Capabilities wait until all models are in, so that a model name equal to a capability keeps
  // its meaning. Without a preferred model the first candidate is taken.
  for (const auto& [capability, candidates] : capability_candidates) {
    const auto preferred = capability_preferred.find(capability);
    index.try_emplace(capability, preferred != capability_preferred.end() ? preferred->second : candidates.front());
  }
  if (default_model) index.try_emplace("api", *default_model);
  return index;
}

std::vector<std::string> id_tokens(std::string_view lower_id) {
  std::vector<std::string> out;
  std::size_t start = 0;
  // The index runs one past the end so that the last piece is closed as well.
  for (std::size_t i = 0; i <= lower_id.size(); ++i) {
    if (i < lower_id.size() && lower_id[i] != '-' && lower_id[i] != '.' && lower_id[i] != '_') continue;
    const std::string_view piece = lower_id.substr(start, i - start);
    start = i + 1;
    const bool all_digits = std::all_of(piece.begin(), piece.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (piece.size() >= 3 && !all_digits && piece != "claude" && piece != "gpt") out.emplace_back(piece);
  }
  return out;
}

std::string normalize(std::string_view text) {
  std::string out = common::text::to_lower(text);
  std::erase_if(out, [](char c) { return c == ' ' || c == '-' || c == '.' || c == '_'; });
  return out;
}

std::vector<std::string> qualifiers(std::string_view text) {
  const std::string lowered = common::text::to_lower(text);
  std::vector<std::string> out;
  // The result follows the table and not the text: "turbo-preview" gives "preview", then "turbo".
  for (auto word : QUALIFIER_WORDS) {
    if (lowered.find(word) != std::string::npos) out.emplace_back(word);
  }
  return out;
}

// Levenshtein distance with two rolling rows, where a swap of neighbours costs two edits: "opsu"
// against "opus" gives 2.
std::optional<std::size_t> within_edit_distance(std::string_view a, std::string_view b) {
  if (a == b) return 0;
  if (a.empty() || b.empty()) return std::nullopt;
  const std::size_t byte_gap = a.size() > b.size() ? a.size() - b.size() : b.size() - a.size();
  if (byte_gap >= 4) return std::nullopt;
  const std::u32string x = fuzzy_code_points(a);
  const std::u32string y = fuzzy_code_points(b);
  std::vector<std::size_t> previous(y.size() + 1);
  std::vector<std::size_t> current(y.size() + 1);
  for (std::size_t j = 0; j <= y.size(); ++j) previous[j] = j;
  for (std::size_t i = 1; i <= x.size(); ++i) {
    current[0] = i;
    std::size_t row_min = current[0];
    for (std::size_t j = 1; j <= y.size(); ++j) {
      const std::size_t substitution = previous[j - 1] + (x[i - 1] == y[j - 1] ? 0 : 1);
      current[j] = std::min({previous[j] + 1, current[j - 1] + 1, substitution});
      row_min = std::min(row_min, current[j]);
    }
    // The minimum of a row never falls in later rows, so once it passes 3 the final distance must
    // too.
    if (row_min > 3) return std::nullopt;
    std::swap(previous, current);
  }
  // The last swap left the finished row in previous.
  const std::size_t distance = previous[y.size()];
  if (distance > 3) return std::nullopt;
  return distance;
}

}  // namespace vexo::agent::memory::fuzzy
