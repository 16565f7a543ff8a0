#pragma once
// Loose model names: an index from every lower-case name a model may be asked for (alias, provider, id,
// display name, id piece, capability) to its full "provider/model" reference, and the comparisons the
// model selector scores requested names with.
#include <array>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "config/models.hpp"

namespace vexo::agent::memory::fuzzy {

// Lower-case lookup name -> "provider/model".
using FuzzyIndex = std::unordered_map<std::string, std::string>;

// Words that mark a model variant, in the order qualifiers() reports them.
inline constexpr std::array<std::string_view, 12> QUALIFIER_WORDS = {
    "lightning", "preview", "mini", "fast", "turbo", "lite", "beta", "small", "nano", "instant", "pro", "thinking"};

// Builds the index: aliases first, then every active model's names (overwriting), then id pieces and
// capabilities into free keys only, and "api" for the first active model of the first live provider.
FuzzyIndex build_index(const std::map<std::string, std::vector<config::models::ModelDef>>& providers,
                       const std::map<std::string, std::string>& aliases, const std::map<std::string, bool>& live);
// The pieces of a lower-case id between "-", "." and "_" that are at least 3 bytes, not all digits, and
// neither "claude" nor "gpt".
std::vector<std::string> id_tokens(std::string_view lower_id);
// Lower-cased with every " ", "-", "." and "_" removed.
std::string normalize(std::string_view text);
// The qualifier words contained (as substrings) in the lower-cased text, in table order.
std::vector<std::string> qualifiers(std::string_view text);
// The edit distance in characters when it is at most 3; nothing otherwise (and for one empty text, or byte
// lengths 4 or more apart).
std::optional<std::size_t> within_edit_distance(std::string_view a, std::string_view b);

}  // namespace vexo::agent::memory::fuzzy
