/*
 * Turns extracted facts into rows of the memories table. store_facts first flattens the six fact
 * lists into one list of prepared entries, then walks it in order, drops entries whose key or
 * value looks like injection, and passes the others to a plain upsert or to the style path. The
 * style path looks up the existing row and rewrites its metadata inside a transaction, so repeated
 * observations raise the confidence. Failed writes are logged per entry and not reported to the
 * caller.
 */
#include "agent/memory/store.hpp"

#include <chrono>
#include <cstdio>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "agent/sanitize.hpp"
#include "common/log.hpp"
#include "common/text.hpp"
#include "db/queries/memories.hpp"

namespace vexo::agent::memory {
namespace {

constexpr std::string_view kStoreLogTarget = "vexo_agent::memory";
// Used for the lookup in store_style and for the style entries store_facts builds, so a style is
// searched where it was stored. If the two differed, repeated observations would not find their
// row.
constexpr std::string_view kStyleNamespace = "tacit/personality";

// One fact ready for storage: key and value are already cleaned, and is_style picks store_style
// over store_plain.
struct MemoryEntry {
  std::string namespace_;
  std::string key;
  std::string value;
  std::vector<std::string> tags;
  double confidence = 0.0;
  bool is_style = false;
};

// Invalid UTF-8 becomes the replacement character. With the library's default handler dump would
// throw, and one bad tag would stop the facts after it.
std::string compact(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// A present explicit_ flag outranks the numeric confidence: true gives 0.9 and false 0.6. Without
// the flag the number is clamped, so 1.7 is stored as 1.0.
double store_confidence(const Fact& fact) {
  if (fact.explicit_) return *fact.explicit_ ? 0.9 : 0.6;
  return std::min(std::max(fact.confidence, 0.0), 1.0);
}

// Appends without judging the content: store_facts tests for injection later, on the text as
// cleaned here, so the tested text is the stored text.
void store_prepare(std::vector<MemoryEntry>& out, const std::vector<Fact>& facts, const std::string& namespace_,
                   bool is_style) {
  for (const auto& fact : facts) {
    out.push_back(MemoryEntry{.namespace_ = namespace_,
                              .key = sanitize::strip_control_chars(normalize_key(fact.key)),
                              .value = sanitize::strip_invisible_chars(fact.value),
                              .tags = fact.tags,
                              .confidence = store_confidence(fact),
                              .is_style = is_style});
  }
}

// No tags gives no value rather than the text "[]"; otherwise the result is a JSON array such as
// ["a","b"].
std::optional<std::string> store_tags_text(const MemoryEntry& entry) {
  if (entry.tags.empty()) return std::nullopt;
  return compact(nlohmann::json(entry.tags));
}

// The first argument must end in a blank, because namespace, key and error are appended to it
// directly.
void store_log_failure(std::string_view what, const MemoryEntry& entry, const std::string& error) {
  VLOG_DEBUG(kStoreLogTarget, std::string(what) + entry.namespace_ + "/" + entry.key + ": " + error);
}

void store_plain(const db::DbPool& pool, const MemoryEntry& entry, std::string_view user_id) {
  const std::string metadata = compact(nlohmann::json{{"confidence", entry.confidence}});
  auto stored = db::queries::upsert_memory(pool, entry.namespace_, entry.key, entry.value, store_tags_text(entry),
                                           metadata, user_id);
  if (!stored) store_log_failure("failed to store memory entry ", entry, stored.error().message());
}

// The stored metadata with one more observation: confidence moves a fifth of the way to 1.0, the count
// grows by one, last_reinforced is now; every other key stays.
std::string reinforced_metadata(const std::optional<std::string>& stored, std::int64_t now) {
  nlohmann::json object = nlohmann::json::object();
  if (stored) {
    // The false argument makes a parse error a discarded value instead of an exception. Unreadable
    // or non-object metadata then starts over from an empty object.
    auto parsed = nlohmann::json::parse(*stored, nullptr, false);
    if (!parsed.is_discarded() && parsed.is_object()) object = std::move(parsed);
  }
  // Applies when the row has no numeric confidence; the result is then 0.75 + 0.25 x 0.2 = 0.80.
  double old_confidence = 0.75;
  if (auto it = object.find("confidence"); it != object.end() && it->is_number()) old_confidence = it->get<double>();
  // A row without a usable count is taken as observed once, so this reinforcement makes it 2.
  std::int64_t count = 1;
  if (auto it = object.find("reinforced_count"); it != object.end() && it->is_number_integer()) {
    // An unsigned number above the int64 maximum cannot be represented in count, so it is ignored
    // and count stays 1.
    const bool fits = !it->is_number_unsigned() ||
                      it->get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (fits) count = it->get<std::int64_t>();
  }
  // At the maximum the count stays put, since adding one would be signed overflow.
  if (count < std::numeric_limits<std::int64_t>::max()) ++count;
  // From 0.60 this gives 0.40 x 0.2 + 0.60 = 0.68. The cap matters for a stored value above 1.0:
  // 1.5 comes to 1.4 and is cut to 1.0.
  double confidence = (1.0 - old_confidence) * 0.2;
  confidence += old_confidence;
  confidence = std::min(confidence, 1.0);
  object["confidence"] = confidence;
  object["reinforced_count"] = count;
  object["last_reinforced"] = now;
  return compact(object);
}

// A style is looked up and reinforced (or first stored) inside one write transaction, so two extractions
// of the same user at the same moment cannot both start from the same count.
void store_style(const db::DbPool& pool, const MemoryEntry& entry, std::string_view user_id, std::int64_t now) {
  auto conn = db::get_conn(pool);
  if (!conn) return store_log_failure("failed to store style ", entry, conn.error().message());
  auto transaction = conn->get().transaction(db::TransactionMode::Immediate);
  if (!transaction) {
    return store_log_failure("failed to store style ", entry,
                             db::queries::database_error(transaction.error()).message());
  }
  auto found = db::queries::get_user_memory_on(conn->get(), kStyleNamespace, entry.key, user_id);
  if (found && found->has_value()) {
    // Only metadata and updated_at change: the row keeps its value and tags, and those of the new
    // observation are not written.
    auto updated = db::queries::execute_on(conn->get(),
                                           "UPDATE memories SET metadata = ?2, updated_at = CURRENT_TIMESTAMP "
                                           "WHERE id = ?1",
                                           (*found)->id, reinforced_metadata((*found)->metadata, now));
    if (!updated) return store_log_failure("failed to reinforce style ", entry, updated.error().message());
    if (auto committed = transaction->commit(); !committed) {
      store_log_failure("failed to reinforce style ", entry, db::queries::database_error(committed.error()).message());
    }
    return;
  }
  // A failed lookup is not logged: the entry is stored as a new style.
  const std::string metadata = compact(nlohmann::json{
      {"confidence", entry.confidence}, {"first_observed", now}, {"last_reinforced", now}, {"reinforced_count", 1}});
  auto stored = db::queries::upsert_memory_on(conn->get(), entry.namespace_, entry.key, entry.value,
                                              store_tags_text(entry), metadata, user_id);
  if (!stored) return store_log_failure("failed to store style ", entry, stored.error().message());
  if (auto committed = transaction->commit(); !committed) {
    store_log_failure("failed to store style ", entry, db::queries::database_error(committed.error()).message());
  }
}

}  // namespace

std::string normalize_key(std::string_view key) {
  std::string out = common::text::to_lower(key);
  for (char& c : out) {
    if (c == '_' || c == ' ') c = '-';
  }
  // Must follow the loop above, which produces the hyphens: "a__b" becomes "a--b" and then "a-b".
  // A single pass leaves two hyphens of "a---b".
  common::text::replace_all(out, "--", "-");
  common::text::replace_all(out, "//", "/");
  // A text made only of c becomes empty; otherwise the span from the first to the last other
  // character is kept.
  auto trim = [&](char c) {
    const auto first = out.find_first_not_of(c);
    if (first == std::string::npos) return out.clear();
    out = out.substr(first, out.find_last_not_of(c) - first + 1);
  };
  // The order shows in "-/a/-": removing the hyphens exposes the slashes, and the result is "a".
  trim('-');
  trim('/');
  return out;
}

std::string daily_namespace(prompt::LocalTime now) {
  using namespace std::chrono;
  // The offset is added first because the calendar types know no time zone here. With unix_seconds
  // 0 and an offset of -3600, floor goes down to 1969-12-31, where truncation would give
  // 1970-01-01.
  const sys_seconds local{seconds(now.unix_seconds + now.utc_offset_seconds)};
  const year_month_day date{floor<days>(local)};
  char text[32];
  std::snprintf(text, sizeof text, "daily/%04d-%02u-%02u", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
  return text;
}

void store_facts(const db::DbPool& pool, const ExtractedFacts& facts, std::string_view user_id, prompt::LocalTime now) {
  const std::string daily = daily_namespace(now);
  std::vector<MemoryEntry> entries;
  store_prepare(entries, facts.preferences, "tacit/preferences", false);
  store_prepare(entries, facts.entities, "entity/default", false);
  // Decisions and task context share the daily namespace. With the same normalised key both aim at
  // one row, and task context, prepared later, is written last.
  store_prepare(entries, facts.decisions, daily, false);
  store_prepare(entries, facts.styles, std::string(kStyleNamespace), true);
  store_prepare(entries, facts.artifacts, "tacit/artifacts", false);
  store_prepare(entries, facts.task_context, daily, false);

  for (const auto& entry : entries) {
    if (sanitize::contains_injection(entry.key) || sanitize::contains_injection(entry.value)) {
      VLOG_DEBUG(kStoreLogTarget, "skipping memory entry due to injection detection: " + entry.key);
      continue;
    }
    if (entry.is_style) {
      // Style time stamps are plain Unix seconds, without the local offset that goes into the
      // daily namespace.
      store_style(pool, entry, user_id, now.unix_seconds);
    } else {
      store_plain(pool, entry, user_id);
    }
  }
}

}  // namespace vexo::agent::memory
