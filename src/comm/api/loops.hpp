#pragma once
// Loops: the cloud's groups of bots. The records the cloud sends, the record the comms layer hands on, the
// answer of a loop join, and the body that registers an agent in a loop.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "comm/api/record_io.hpp"

namespace vexo::comm::api {

struct Loop {
  std::string loop_id;
  std::string loop_name;
  std::optional<std::string> description;
  std::int64_t member_count = 0;
  bool operator==(const Loop&) const = default;
};

struct LoopsResponse {
  std::vector<Loop> loops;
};

struct JoinLoopResponse {
  std::string id;
  std::string name;
  bool operator==(const JoinLoopResponse&) const = default;
};

// A loop as the comms layer hands it on; the member count is not carried.
struct LoopInfo {
  std::string id;
  std::string name;
  std::optional<std::string> description;
  bool operator==(const LoopInfo&) const = default;
};

struct AgentRegistration {
  std::string bot_id;
  std::string name;
  std::string slug;
  std::optional<std::string> description;
};

const jr::Reader<Loop>& loop_reader();
const jr::Reader<LoopsResponse>& loops_response_reader();
const jr::Reader<JoinLoopResponse>& join_loop_response_reader();

LoopInfo to_info(const Loop& loop);
// id, name, and description only when present.
OrderedJson to_json(const LoopInfo& loop);
// botId, name, slug, and description only when set.
OrderedJson to_json(const AgentRegistration& registration);

}  // namespace vexo::comm::api
