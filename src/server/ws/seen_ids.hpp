#pragma once
// The chat message ids one /ws connection has taken: the UI may resend a frame (after a stall, or a double
// click), and the same message must not start two runs.
#include <cstddef>
#include <string>
#include <unordered_set>

namespace vexo::server::ws {

class SeenMessageIds {
 public:
  static constexpr std::size_t kLimit = 1000;

  // True the first time an id is offered. Once more than kLimit ids are held the set starts afresh, so it
  // never grows without bound (an id older than that is accepted again).
  bool first_time(const std::string& id);
  std::size_t size() const { return ids_.size(); }

 private:
  std::unordered_set<std::string> ids_;
};

}  // namespace vexo::server::ws
