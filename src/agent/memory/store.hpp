#pragma once
// Fact storage: the facts of one extraction become rows of the memories table. Each category goes to its
// namespace, keys are normalised and values cleaned, entries that look like prompt injection are dropped,
// ordinary facts overwrite their row and style observations are reinforced instead of overwritten.
#include <string>
#include <string_view>

#include "agent/dynamic_context.hpp"
#include "agent/memory/facts.hpp"
#include "db/pool.hpp"

namespace vexo::agent::memory {

// Lower-cased; "_" and " " become "-"; one left-to-right pass of "--" -> "-", then of "//" -> "/"; hyphens
// trimmed from both ends, then slashes. May be empty.
std::string normalize_key(std::string_view key);

// "daily/" + the local date (%Y-%m-%d) of the moment.
std::string daily_namespace(prompt::LocalTime now);

// Stores every fact for the user, entry by entry; a failure of one entry is logged at DEBUG and the next goes
// on. `now` is read once by the caller: it dates the daily namespace and the style time stamps.
void store_facts(const db::DbPool& pool, const ExtractedFacts& facts, std::string_view user_id,
                 prompt::LocalTime now = prompt::local_time_now());

}  // namespace vexo::agent::memory
