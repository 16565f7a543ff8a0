/*
 * Gathers what the database holds about the agent and the user and turns it into prompt text.
 * load_memory_context does the reading and ranking and returns a plain DbContext;
 * build_identity_prompt renders that record without touching the database, so it can run again on
 * the same record. relevant_memories_section goes its own way: it searches with the current
 * message and returns a separate piece of text, leaving out the ids its caller passes in. A failed
 * read shortens the text and is not reported to the caller. Nothing is kept between calls.
 */
#include "agent/memory/db_context.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <nlohmann/json.hpp>

#include "common/log.hpp"
#include "common/text.hpp"

namespace vexo::agent::memory::db_context {

namespace {

// The namespace pattern is written out rather than bound: only then may SQLite read the partial index of
// tacit memories by use, which hands the rows over most used first, so no sort of all of them is needed.
constexpr std::string_view kTacitQuery =
    "SELECT id, namespace, key, value, tags, metadata, created_at, updated_at, accessed_at, access_count, user_id "
    "FROM memories WHERE namespace LIKE 'tacit/%' AND user_id = ?1 AND ( "
    "metadata IS NULL OR json_extract(metadata, '$.confidence') IS NULL OR json_extract(metadata, '$.confidence') "
    ">= ?2 ) ORDER BY access_count DESC, id LIMIT ?3";

constexpr std::string_view kMemoryInstructions =
    "# Memory Instructions\nYou have persistent memory. Facts are automatically extracted from conversations.\nUse "
    "agent(resource: memory, action: search) to find memories.\nUse agent(resource: memory, action: recall, key: "
    "\"...\") for specific facts.\nOnly use explicit store when the user says \"remember this\".";

// Missing, malformed or non-numeric confidence counts as 0.75. That lies above the 0.65 bound of
// the query, which lets memories without a confidence through, so they rank as moderately certain
// ones.
double ctx_confidence(const std::optional<std::string>& metadata) {
  if (!metadata) return 0.75;
  const auto parsed = nlohmann::json::parse(*metadata, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return 0.75;
  const auto it = parsed.find("confidence");
  if (it == parsed.end() || !it->is_number()) return 0.75;
  return it->get<double>();
}

// Unix seconds of a "YYYY-MM-DD HH:MM:SS" UTC text, or nothing when it does not parse in full.
std::optional<std::int64_t> ctx_parse_utc(std::string_view text) {
  // The length and separators are checked first, so the fixed offsets read below lie inside the
  // text. A "T" between date and time is refused.
  if (text.size() != 19 || text[4] != '-' || text[7] != '-' || text[10] != ' ' || text[13] != ':' || text[16] != ':') {
    return std::nullopt;
  }
  // Takes digits only, so a sign or a blank inside a field makes the whole text unreadable. Fields
  // have at most four digits, which keeps the int from overflowing.
  auto number = [&](std::size_t at, std::size_t len) -> std::optional<int> {
    int value = 0;
    for (std::size_t i = at; i < at + len; ++i) {
      if (text[i] < '0' || text[i] > '9') return std::nullopt;
      value = value * 10 + (text[i] - '0');
    }
    return value;
  };
  const auto y = number(0, 4), mo = number(5, 2), d = number(8, 2), h = number(11, 2), mi = number(14, 2),
             s = number(17, 2);
  // Second 60 is let through for leap seconds: 23:59:60 comes out as 00:00:00 of the next day.
  if (!y || !mo || !d || !h || !mi || !s || *h > 23 || *mi > 59 || *s > 60) return std::nullopt;
  const std::chrono::year_month_day date{std::chrono::year(*y), std::chrono::month(static_cast<unsigned>(*mo)),
                                         std::chrono::day(static_cast<unsigned>(*d))};
  // Without this check a date such as February 30 would roll over into March instead of being
  // refused.
  if (!date.ok()) return std::nullopt;
  const auto days = std::chrono::sys_days(date).time_since_epoch();
  // For example, 1970-01-02 01:00:00 is 1 day = 86400 s, plus 3600 s, giving 90000.
  return std::chrono::duration_cast<std::chrono::seconds>(days).count() + *h * 3600 + *mi * 60 + *s;
}

// Zero means "no decay". It stands for a memory without an access time, with an unreadable one, or
// with one at or before the epoch. An access time in the future is raised to zero as well, since a
// negative age would lift the score above its undecayed value.
double ctx_age_days(const std::optional<std::string>& accessed_at, std::int64_t now) {
  if (!accessed_at) return 0.0;
  const auto t = ctx_parse_utc(*accessed_at);
  if (!t || *t <= 0) return 0.0;
  return std::max(static_cast<double>(now - *t) / 86400.0, 0.0);
}

// Uses multiply the score and age shrinks it by 30% per 30 days. Confidence 0.8 with 10 uses, last
// accessed 30 days ago, gives 0.8 x 0.7 x 10 = 5.6, while the same memory used once today gives
// 0.8. A count that is missing, zero or negative is taken as 1, so an unused memory keeps its
// confidence instead of scoring zero.
double ctx_score(const db::queries::Memory& memory, std::int64_t now) {
  const double confidence = ctx_confidence(memory.metadata);
  const double uses =
      memory.access_count && *memory.access_count >= 2 ? static_cast<double>(*memory.access_count) : 1.0;
  return confidence * (std::pow(0.7, ctx_age_days(memory.accessed_at, now) / 30.0) * uses);
}

// An empty text is treated like an unset one, so no label or heading appears with nothing after
// it.
bool ctx_filled(const std::optional<std::string>& value) { return value && !value->empty(); }

// "# Heading\n" + the labelled lines of the filled values, or nothing when none is filled.
std::optional<std::string> ctx_labelled_section(
    std::string_view heading, std::initializer_list<std::pair<const char*, const std::optional<std::string>*>> lines) {
  // The list holds pointers to the caller's optionals, which must outlive the call. With only role
  // and vibe filled, the result is "# Character\nRole: ...\nVibe: ...", in the order of the list.
  std::string body;
  for (const auto& [label, value] : lines) {
    if (!ctx_filled(*value)) continue;
    if (!body.empty()) body += "\n";
    body += std::string(label) + **value;
  }
  if (body.empty()) return std::nullopt;
  return std::string(heading) + "\n" + body;
}

// A custom text wins over the preset, and the preset must match a key exactly. An unknown preset
// name falls through to the general sentence, so the identity section has a text in every case.
std::string ctx_personality(const AgentProfile& profile) {
  if (ctx_filled(profile.custom_personality)) return *profile.custom_personality;
  static const std::pair<const char*, const char*> kPresets[] = {
      {"casual", "You are laid-back and casual. You keep things light and conversational."},
      {"friendly", "You are warm, friendly, and approachable. You make people feel comfortable and supported."},
      {"creative", "You are creative, imaginative, and expressive. You bring fresh perspectives and ideas."},
      {"analytical",
       "You are methodical, detail-oriented, and data-driven. You think critically and provide thorough analysis."},
      {"professional", "You are professional, precise, and efficient. You focus on accuracy and clear communication."},
  };
  if (profile.personality_preset) {
    for (const auto& [key, text] : kPresets) {
      if (*profile.personality_preset == key) return text;
    }
  }
  return "You are a helpful personal AI companion.";
}

}  // namespace

// The reads are independent: one that fails leaves its field empty and the next still runs. The
// two profile reads take no user id; the directive and the memories are those of user_id.
DbContext load_memory_context(const db::DbPool& pool, std::string_view user_id, const common::Clock& clock) {
  DbContext context;
  if (auto profile = db::queries::get_agent_profile(pool)) context.agent_profile = std::move(*profile);
  if (auto profile = db::queries::get_user_profile(pool)) context.user_profile = std::move(*profile);
  // Two levels are tested: whether the read succeeded, and whether it found a memory.
  if (auto directive = db::queries::get_user_memory(pool, "tacit/personality", "directive", user_id);
      directive && *directive) {
    context.personality_directive = (*directive)->value;
  }
  // The arguments fill ?1 to ?3 in order: user, lowest confidence, row limit. Only the 120 most
  // used memories are scored, three times what is kept, so a recent but rarely used memory beyond
  // them does not compete.
  auto rows = db::queries::query_list(pool, kTacitQuery, db::queries::memory_from_row, std::string(user_id), 0.65,
                                      std::int64_t{120});
  if (!rows) return context;
  // One instant serves all rows, so that their scores compare on equal terms.
  const std::int64_t now = clock.now_unix_seconds();
  for (auto& row : *rows) {
    // One unreadable row drops the whole tacit list, not just itself. The profiles and the
    // directive already loaded are kept.
    if (!row) {
      context.tacit.clear();
      return context;
    }
    // The score has to be taken before the row is moved into the list.
    const double score = ctx_score(*row, now);
    context.tacit.push_back(ScoredMemory{.memory = std::move(*row), .score = score});
  }
  // Stability matters for equal scores: they keep the query's order, more used first and then
  // lower id, so the same data gives the same prompt.
  std::stable_sort(context.tacit.begin(), context.tacit.end(),
                   [](const ScoredMemory& a, const ScoredMemory& b) { return a.score > b.score; });
  // The cut must follow the sort, because the rows arrive by use and not by score.
  if (context.tacit.size() > kMaxTacit) context.tacit.resize(kMaxTacit);
  return context;
}

// The order of the push_back calls is the order of the prompt. A section with nothing to show is
// left out together with its separator, but the memory instructions are added unconditionally, so
// the result is not empty even for an empty context.
std::string build_identity_prompt(const DbContext& context, std::string_view agent_name) {
  std::vector<std::string> sections;
  const auto& agent = context.agent_profile;
  if (agent) {
    sections.push_back("# Identity\n" + ctx_personality(*agent));
    if (auto s = ctx_labelled_section("# Character", {{"Creature: ", &agent->creature},
                                                      {"Role: ", &agent->role},
                                                      {"Vibe: ", &agent->vibe},
                                                      {"Emoji: ", &agent->emoji}})) {
      sections.push_back(std::move(*s));
    }
  }
  // The learned directive does not depend on a profile, yet belongs between character and style;
  // that is why the agent is tested again below.
  if (ctx_filled(context.personality_directive)) {
    sections.push_back("# Personality (Learned)\n" + *context.personality_directive);
  }
  if (agent) {
    if (auto s = ctx_labelled_section("# Communication Style", {{"Voice: ", &agent->voice_style},
                                                                {"Formality: ", &agent->formality},
                                                                {"Response length: ", &agent->response_length},
                                                                {"Emoji usage: ", &agent->emoji_usage}})) {
      sections.push_back(std::move(*s));
    }
  }
  if (const auto& user = context.user_profile) {
    if (auto s = ctx_labelled_section("# User Information", {{"Name: ", &user->display_name},
                                                             {"Location: ", &user->location},
                                                             {"Timezone: ", &user->timezone},
                                                             {"Occupation: ", &user->occupation},
                                                             {"Interests: ", &user->interests},
                                                             {"Goals: ", &user->goals},
                                                             {"Context: ", &user->context}})) {
      sections.push_back(std::move(*s));
    }
  }
  if (agent && ctx_filled(agent->agent_rules)) {
    sections.push_back("# Agent Rules\n" + format_directives(*agent->agent_rules));
  }
  if (agent && ctx_filled(agent->tool_notes)) {
    sections.push_back("# Tool Notes\n" + format_directives(*agent->tool_notes));
  }
  // The list is used as it stands, so the ranking made while loading decides which facts come
  // first.
  if (!context.tacit.empty()) {
    std::string known = "# What You Know\n";
    for (std::size_t i = 0; i < context.tacit.size(); ++i) {
      if (i > 0) known += "\n";
      known += "- " + context.tacit[i].memory.key + ": " + context.tacit[i].memory.value;
    }
    sections.push_back(std::move(known));
  }
  sections.emplace_back(kMemoryInstructions);

  std::string out;
  for (std::size_t i = 0; i < sections.size(); ++i) out += (i ? "\n\n---\n\n" : "") + sections[i];
  constexpr std::string_view kPlaceholder = "{agent_name}";
  // Replacement runs on the joined text, so the placeholder also works inside rules, notes, the
  // directive and remembered values, not only in the personality.
  common::text::replace_all(out, kPlaceholder, agent_name);
  return out;
}

// Lets rules and notes be stored either as plain prose or as a JSON list; prose does not parse as
// an array and comes back untouched.
std::string format_directives(std::string_view text) {
  const auto parsed = nlohmann::json::parse(text, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_array()) return std::string(text);
  // This is also true for an empty array, which the test after the loop relies on. In a mixed
  // array it is false, and the plain strings are then skipped.
  const bool all_strings = std::all_of(parsed.begin(), parsed.end(), [](const auto& v) { return v.is_string(); });
  std::vector<std::string> lines;
  for (const auto& item : parsed) {
    if (all_strings) {
      lines.push_back("- " + item.template get<std::string>());
      continue;
    }
    if (!item.is_object()) continue;
    // The first of the three members that exists decides. If it is not a string the item gives no
    // line, even when a later member would fit.
    for (const char* member : {"text", "rule", "note"}) {
      const auto it = item.find(member);
      if (it == item.end()) continue;
      if (it->is_string()) lines.push_back("- " + it->template get<std::string>());
      break;
    }
  }
  // "[]" yields an empty text, but an array without a usable item, such as [1, 2], is returned as
  // written so that its content is not lost.
  if (lines.empty() && !(all_strings && parsed.empty())) return std::string(text);
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) out += (i ? "\n" : "") + lines[i];
  return out;
}

std::string relevant_memories_section(const db::DbPool& pool, std::string_view user_id, std::string_view message,
                                      const std::set<std::int64_t>& exclude) {
  if (message.empty()) return {};
  // Ten hits are asked for although five lines are wanted, leaving room for excluded and
  // unreadable ones.
  const auto hits = db::queries::search_memories_fts(pool, message, user_id, 10);
  if (!hits) return {};
  std::vector<std::string> lines;
  for (const auto& hit : *hits) {
    if (lines.size() >= 5) break;
    if (exclude.contains(hit.id)) continue;
    // The hit serves only for its id; key and value come from the stored memory. One that is gone
    // or cannot be read is passed over without using up one of the five places.
    const auto memory = db::queries::get_memory(pool, hit.id);
    if (!memory || !*memory) continue;
    lines.push_back("- " + (*memory)->key + ": " + (*memory)->value);
  }
  if (lines.empty()) return {};
  VLOG_DEBUG("vexo_agent::db_context", "injected prompt-relevant memories", {{"count", std::uint64_t{lines.size()}}});
  std::string out = "\n\n## Relevant to This Conversation\n";
  for (std::size_t i = 0; i < lines.size(); ++i) out += (i ? "\n" : "") + lines[i];
  return out;
}

}  // namespace vexo::agent::memory::db_context
