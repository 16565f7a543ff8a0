#pragma once
// Chat dispatch: the one road from a chat request (a /ws chat frame, a cloud message, the heartbeat, the role
// chat route) to an agent run and back to the UI. dispatch() announces the run ("chat_created"), registers it
// for cancellation when the caller keeps a registry, and queues it on a work lane; the queued job drives the
// runner and turns its events into chat events on the client hub, ending every run with "chat_complete".
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "ai/types.hpp"
#include "common/clock.hpp"
#include "server/app_state.hpp"
#include "server/chat/entity_config.hpp"
#include "tools/tool.hpp"

namespace vexo::server::chat_dispatch {

// Where the finished reply of a chat that came from a cloud conversation goes.
struct CommReplyTarget {
  std::string topic;
  std::string conversation_id;
};

// One chat handed to dispatch by any of its callers.
struct DispatchRequest {
  std::string session_id;  // session key; names the run in every UI event ("" runs the default session)
  std::string prompt;
  std::string system;   // replaces the built-in base prompt when non-empty
  std::string user_id;  // owner of the session; "" for none
  std::string channel;  // "web", "corvanet", "heartbeat", ...
  std::string role_id;  // "" for none
  std::string lane;     // work lane the run is queued on ("main", "comm", "heartbeat")
  std::vector<ai::ImageContent> images;
  std::optional<CommReplyTarget> comm_reply;  // present exactly for chats from the cloud
  std::optional<EntityConfig> context;        // the chat's entity configuration, when it could be built
  std::stop_source cancel;                    // a fresh source per run; requesting stop cancels the run
  tools::Origin origin = tools::Origin::User;
};

// One registered run of a /ws connection.
struct ActiveRun {
  std::stop_source cancel;  // shares the run's stop state
  common::Clock::TimePoint started{};
};

// The cancellation registry of one /ws connection: session key -> the run dispatched last for it. Shared by
// the connection, its sweep and the runs it started, so it outlives the connection while they go on.
class ActiveRuns {
 public:
  // Registers a run, replacing (without cancelling) an earlier entry of the same key. Waits for the lock.
  void insert(const std::string& session_id, ActiveRun run);
  // Cancels the entry's run, keeping the entry; false when the key has none.
  bool cancel(const std::string& session_id);
  bool contains(const std::string& session_id) const;
  // A run's exit: removes the key's entry only when the lock is free right now and the entry is still this
  // run's (same stop state), so a newer run of the same session stays registered and cancellable.
  void release(const std::string& session_id, const std::stop_source& run);
  // Cancels and removes the entries older than max_age; returns their keys with their ages.
  std::vector<std::pair<std::string, common::Clock::Duration>> expire(common::Clock::TimePoint now,
                                                                      common::Clock::Duration max_age);

 private:
  mutable std::mutex mutex_;
  std::map<std::string, ActiveRun> runs_;
};

// Announces the run, registers it in `active_runs` (when given) and queues it on the request's lane; returns
// once it is queued. The clock stamps the registration and the queueing and times the text batching of the
// run, so it must outlive the run (the lane manager should measure queue waits on the same clock).
void dispatch(const AppState& state, DispatchRequest request, std::shared_ptr<ActiveRuns> active_runs,
              common::Clock& clock = common::SystemClock::instance());

}  // namespace vexo::server::chat_dispatch
