#include "agent/history_repair.hpp"

#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>

#include "agent/stored_tools.hpp"
#include "common/log.hpp"

namespace vexo::agent::runner {

namespace {

constexpr const char* kRepairLogTarget = "vexo_agent::runner";

// A tool message carrying only this one result, otherwise a copy of the message it came from.
db::queries::ChatMessage repair_single_result(const db::queries::ChatMessage& from, const nlohmann::json& result) {
  db::queries::ChatMessage single = from;
  single.role = "tool";
  single.tool_calls.reset();
  single.tool_results = stored_tools::compact(nlohmann::json::array({result}));
  return single;
}

}  // namespace

std::vector<db::queries::ChatMessage> repair_tool_history(std::vector<db::queries::ChatMessage> messages) {
  const auto known = stored_tools::known_call_ids(messages);

  std::vector<bool> removed(messages.size(), false);
  std::unordered_map<std::string, db::queries::ChatMessage> by_call;
  std::uint32_t orphaned = 0;

  for (std::size_t i = 0; i < messages.size(); ++i) {
    if (messages[i].role != "tool") continue;
    const auto results = stored_tools::parse_array(messages[i].tool_results);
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
  out.reserve(messages.size());
  std::uint32_t reordered = 0;
  for (std::size_t i = 0; i < messages.size(); ++i) {
    if (removed[i]) continue;
    const bool may_have_calls = messages[i].role == "assistant";
    const auto calls = may_have_calls ? stored_tools::parse_array(messages[i].tool_calls) : std::nullopt;
    out.push_back(std::move(messages[i]));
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

}  // namespace vexo::agent::runner
