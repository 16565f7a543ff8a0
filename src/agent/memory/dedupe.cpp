/*
 * Turns an error text into a key that stays the same when only the wording around its JSON or the
 * order of members changes, and remembers which keys came up lately. A caller passes a text to
 * fingerprint and the result to is_duplicate, which records it in the same step. The fingerprint
 * side keeps no state; the recorded instants sit in SeenKeys under its mutex.
 */
#include "agent/memory/dedupe.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <vector>

#include "common/digest.hpp"

namespace vexo::agent::memory::dedupe {

namespace {

// Returns nothing on malformed text; the JSON literal null is a parsed value, which is why callers
// still test for an object.
std::optional<nlohmann::json> dedupe_parse(std::string_view text) {
  auto parsed = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded()) return std::nullopt;
  return parsed;
}

// The first "{" and the "}" that brings a plain brace count back to zero (braces in strings count too).
std::optional<std::string_view> dedupe_first_brace_group(std::string_view text) {
  const auto start = text.find('{');
  if (start == std::string_view::npos) return std::nullopt;
  int depth = 0;
  for (std::size_t i = start; i < text.size(); ++i) {
    if (text[i] == '{') ++depth;
    if (text[i] == '}' && --depth == 0) return text.substr(start, i - start + 1);
  }
  return std::nullopt;
}

}  // namespace

bool key_fields(const nlohmann::json& object) {
  if (!object.is_object()) return false;
  const auto type = object.find("type");
  if (type != object.end() && type->is_string() && type->get_ref<const std::string&>() == "error") return true;
  for (const char* id : {"request_id", "requestId"}) {
    const auto it = object.find(id);
    if (it != object.end() && it->is_string()) return true;
  }
  // An "error" that is a plain string does not count: {"error":"busy"} has nothing to tell one
  // event from another.
  const auto error = object.find("error");
  if (error != object.end() && error->is_object()) {
    return error->contains("message") || error->contains("type") || error->contains("code");
  }
  return false;
}

// {"b":1, "a":[2, 3]} becomes {"a":[2,3],"b":1}. Changing this form changes the fingerprints.
std::string canonical_json(const nlohmann::json& object) {
  // A JSON object keeps its members ordered by key bytes already, which is the canonical order.
  std::string out = "{";
  bool first = true;
  for (const auto& [key, value] : object.items()) {
    if (!first) out += ',';
    first = false;
    out += '"' + key + "\":" + canonical_json_array(value);
  }
  return out + "}";
}

// Calls canonical_json for objects and itself for elements, so nested values are covered to any
// depth. Array order is kept, as it is part of the value.
std::string canonical_json_array(const nlohmann::json& value) {
  if (value.is_object()) return canonical_json(value);
  if (!value.is_array()) return value.dump();
  std::string out = "[";
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (i > 0) out += ',';
    out += canonical_json_array(value[i]);
  }
  return out + "]";
}

std::string fingerprint(std::string_view text) {
  if (text.empty()) return {};
  std::optional<nlohmann::json> candidate;
  if (auto whole = dedupe_parse(text); whole && whole->is_object() && key_fields(*whole)) {
    candidate = std::move(whole);
  } else if (auto group = dedupe_first_brace_group(text)) {
    if (auto part = dedupe_parse(*group); part && part->is_object() && key_fields(*part)) candidate = std::move(part);
  }
  if (!candidate) return {};
  return common::digest::sha256_hex(canonical_json(*candidate));
}

bool SeenKeys::check_and_record(std::string_view key) {
  // fingerprint gives the empty key for texts without an event; recording it would make all of
  // those repeats of one another.
  if (key.empty()) return false;
  std::lock_guard lock(mutex_);
  const auto now = clock_.steady_now();
  const auto age = [&](common::Clock::TimePoint at) { return now > at ? now - at : common::Clock::Duration::zero(); };
  auto it = seen_.find(std::string(key));
  // A repeat renews the instant, so the window slides: with sightings at 0, 15 and 30 minutes the
  // last is still a duplicate, though the first is 30 minutes old.
  if (it != seen_.end() && age(it->second) < kWindow) {
    it->second = now;
    return true;
  }
  seen_[std::string(key)] = now;
  // The key just recorded has age zero and survives this sweep.
  std::erase_if(seen_, [&](const auto& entry) { return age(entry.second) >= kWindow; });
  if (seen_.size() > kCapacity) {
    std::vector<std::pair<common::Clock::TimePoint, std::string>> by_age;
    by_age.reserve(seen_.size());
    for (const auto& [k, at] : seen_) by_age.emplace_back(at, k);
    // Pairs sort by instant first, so the front holds the oldest; with 5001 keys exactly one is
    // erased.
    std::sort(by_age.begin(), by_age.end());
    for (std::size_t i = 0; i < by_age.size() - kCapacity; ++i) seen_.erase(by_age[i].second);
  }
  return false;
}

std::size_t SeenKeys::size() const {
  std::lock_guard lock(mutex_);
  return seen_.size();
}

bool is_duplicate(std::string_view key) {
  // Initialisation of a function-local static is thread-safe, and leaving the object alive lets
  // code that runs during process exit still call this.
  static SeenKeys* const seen = new SeenKeys();  // lives until the process ends, never destroyed
  return seen->check_and_record(key);
}

}  // namespace vexo::agent::memory::dedupe
