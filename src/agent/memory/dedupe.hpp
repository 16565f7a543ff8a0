#pragma once
// Recognises a repeated event within a time window: fingerprint reduces a text that carries a JSON event
// (such as a provider error quoting the provider's JSON error body) to a stable key, and is_duplicate
// answers whether that key was already recorded within the last 20 minutes.
#include <chrono>
#include <cstddef>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <unordered_map>

#include "common/clock.hpp"

namespace vexo::agent::memory::dedupe {

// How long a recorded key makes its repeats duplicates, and how many keys are kept at most.
inline constexpr std::chrono::seconds kWindow{1200};
inline constexpr std::size_t kCapacity = 5000;

// True when the object identifies an event: "type" is "error", "request_id" or "requestId" is a string,
// or "error" is an object with a "message", "type" or "code" member.
bool key_fields(const nlohmann::json& object);
// Keys in ascending byte order, no spaces; members written key-unescaped, scalars as compact JSON.
std::string canonical_json(const nlohmann::json& object);
// The canonical text of any value (arrays here, objects through canonical_json).
std::string canonical_json_array(const nlohmann::json& value);
// Lower-case hex SHA-256 of the canonical text of the identifying JSON object in the text (the whole text,
// else the first balanced "{...}" group); empty when there is none. Never fails.
std::string fingerprint(std::string_view text);

// The recorded keys with their last-seen instants, behind one lock.
class SeenKeys {
 public:
  explicit SeenKeys(common::Clock& clock = common::SystemClock::instance()) : clock_(clock) {}
  // True when the key was recorded less than kWindow ago; records the key now either way. A new or
  // expired key sweeps out expired keys and then the oldest beyond kCapacity. The empty key: always false.
  bool check_and_record(std::string_view key);
  std::size_t size() const;

 private:
  common::Clock& clock_;
  mutable std::mutex mutex_;
  std::unordered_map<std::string, common::Clock::TimePoint> seen_;
};

// check_and_record on the one process-wide SeenKeys (created on first use, on the system clock).
bool is_duplicate(std::string_view key);

}  // namespace vexo::agent::memory::dedupe
