#include "agent/history_repair.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "agent/stored_tools.hpp"
#include "common/log.hpp"

namespace vexo::agent::runner {

namespace {

constexpr const char* kRepairLogTarget = "vexo_agent::runner";

// The JSON arrays one message carries, read once: the calls of an assistant message, the results of a tool
// message (nothing when absent, unreadable or not an array, and for every other role).
struct RepairArrays {
  std::optional<nlohmann::json> calls;
  std::optional<nlohmann::json> results;
};

std::vector<RepairArrays> repair_read_arrays(const std::vector<db::queries::ChatMessage>& messages) {
  std::vector<RepairArrays> arrays(messages.size());
  for (std::size_t i = 0; i < messages.size(); ++i) {
    if (messages[i].role == "assistant") arrays[i].calls = stored_tools::parse_array(messages[i].tool_calls);
    if (messages[i].role == "tool") arrays[i].results = stored_tools::parse_array(messages[i].tool_results);
  }
  return arrays;
}

// Every call id the assistant messages list (the empty id included), as stored_tools::known_call_ids.
std::unordered_set<std::string> repair_known_ids(const std::vector<RepairArrays>& arrays) {
  std::unordered_set<std::string> ids;
  for (const auto& message : arrays) {
    if (!message.calls) continue;
    for (const auto& call : *message.calls) {
      if (const auto* id = stored_tools::text_field(call, "id")) ids.insert(*id);
    }
  }
  return ids;
}

// The store's rule for loading a history: a tool message with a results array none of which answers a stored
// call is not part of it.
bool repair_answers_nothing(const RepairArrays& arrays, const std::unordered_set<std::string>& known) {
  return arrays.results && !stored_tools::answers_known_call(*arrays.results, known);
}

// A tool message carrying only this one result, otherwise a copy of the message it came from. The one-element
// array is written around the result's own text: the same bytes as writing a copy of it inside an array.
db::queries::ChatMessage repair_single_result(const db::queries::ChatMessage& from, const nlohmann::json& result) {
  db::queries::ChatMessage single = from;
  single.role = "tool";
  single.tool_calls.reset();
  single.tool_results = "[" + stored_tools::compact(result) + "]";
  return single;
}

std::vector<db::queries::ChatMessage> repair_read(std::vector<db::queries::ChatMessage> messages,
                                                  const std::vector<RepairArrays>& arrays,
                                                  const std::unordered_set<std::string>& known) {
  std::vector<bool> removed(messages.size(), false);
  std::unordered_map<std::string, db::queries::ChatMessage> by_call;
  std::uint32_t orphaned = 0;

  for (std::size_t i = 0; i < messages.size(); ++i) {
    const auto& results = arrays[i].results;
    if (!results) continue;
    for (const auto& result : *results) {
      const auto* call_id = stored_tools::text_field(result, "tool_call_id");
      if (call_id == nullptr || call_id->empty() || !known.contains(*call_id)) {
        ++orphaned;
        continue;
      }
      by_call.insert_or_assign(*call_id, repair_single_result(messages[i], result));
    }
    // Its matched results are placed behind their calls below; one that answers nothing (orphans only, or no
    // result at all) has nothing to show the model.
    removed[i] = true;
  }

  std::vector<db::queries::ChatMessage> out;
  out.reserve(messages.size() + by_call.size());
  std::uint32_t reordered = 0;
  for (std::size_t i = 0; i < messages.size(); ++i) {
    if (removed[i]) continue;
    out.push_back(std::move(messages[i]));
    const auto& calls = arrays[i].calls;
    if (!calls) continue;
    for (const auto& call : *calls) {
      const auto* id = stored_tools::text_field(call, "id");
      if (id == nullptr) continue;
      const auto found = by_call.find(*id);
      if (found == by_call.end()) continue;
      out.push_back(std::move(found->second));
      by_call.erase(found);
      ++reordered;
    }
  }
  const auto unmatched = static_cast<std::uint32_t>(by_call.size());

  if (reordered > 0) {
    VLOG_DEBUG(kRepairLogTarget, "reordered tool results for correct message ordering", {{"reordered", reordered}});
  }
  if (orphaned > 0) VLOG_DEBUG(kRepairLogTarget, "stripped orphaned tool results", {{"orphaned", orphaned}});
  if (unmatched > 0) VLOG_DEBUG(kRepairLogTarget, "dropped unmatched tool results", {{"unmatched", unmatched}});
  return out;
}

}  // namespace

std::vector<db::queries::ChatMessage> repair_tool_history(std::vector<db::queries::ChatMessage> messages) {
  const auto arrays = repair_read_arrays(messages);
  return repair_read(std::move(messages), arrays, repair_known_ids(arrays));
}

StoreResult<std::vector<db::queries::ChatMessage>> load_repaired_history(const SessionStore& store,
                                                                         std::string_view session_id) {
  auto rows = db::queries::list_chat_messages(store.db(), chat_id_for_session(store, session_id));
  if (!rows) return std::unexpected(rows.error());
  auto arrays = repair_read_arrays(*rows);
  // Only tool messages are left out here, so the calls known before and after are the same.
  const auto known = repair_known_ids(arrays);
  std::size_t kept = 0;
  for (std::size_t i = 0; i < rows->size(); ++i) {
    if (repair_answers_nothing(arrays[i], known)) continue;
    if (kept != i) {
      (*rows)[kept] = std::move((*rows)[i]);
      arrays[kept] = std::move(arrays[i]);
    }
    ++kept;
  }
  rows->resize(kept);
  arrays.resize(kept);
  return repair_read(std::move(*rows), arrays, known);
}

}  // namespace vexo::agent::runner
