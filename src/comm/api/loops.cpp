/*
 * Reads the cloud's loop records and writes the loop and agent registration JSON. One loop reader
 * serves both the single loop and the rows of the list, so the two decode alike. Decoded loops go
 * through to_info before they are written, which renames loop_id and loop_name to id and name.
 */
#include "comm/api/loops.hpp"

namespace vexo::comm::api {

const jr::Reader<Loop>& loop_reader() {
  static const auto reader =
      jr::record<Loop>("Loop", {jr::field("loopId", &Loop::loop_id), jr::field("loopName", &Loop::loop_name),
                                jr::field("description", &Loop::description),
                                jr::field("memberCount", &Loop::member_count).or_default()});
  return reader;
}

// Calling loop_reader here makes sure the row reader is built before the list reader that uses it.
const jr::Reader<LoopsResponse>& loops_response_reader() {
  static const auto reader =
      jr::record<LoopsResponse>("LoopsResponse", {jr::field("loops", &LoopsResponse::loops, jr::list(loop_reader()))});
  return reader;
}

const jr::Reader<JoinLoopResponse>& join_loop_response_reader() {
  static const auto reader = jr::record<JoinLoopResponse>(
      "JoinLoopResponse", {jr::field("id", &JoinLoopResponse::id), jr::field("name", &JoinLoopResponse::name)});
  return reader;
}

// Filled by position: id and name are both strings, so their order must match LoopInfo's
// declaration.
LoopInfo to_info(const Loop& loop) { return {loop.loop_id, loop.loop_name, loop.description}; }

OrderedJson to_json(const LoopInfo& loop) {
  OrderedJson out;
  out["id"] = loop.id;
  out["name"] = loop.name;
  if (loop.description) out["description"] = *loop.description;
  return out;
}

OrderedJson to_json(const AgentRegistration& registration) {
  OrderedJson out;
  out["botId"] = registration.bot_id;
  out["name"] = registration.name;
  out["slug"] = registration.slug;
  if (registration.description) out["description"] = *registration.description;
  return out;
}

}  // namespace vexo::comm::api
