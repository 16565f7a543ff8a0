/*
 * Hands a chat over to a work lane and tracks it for cancellation. dispatch registers the run,
 * announces it on the hub, then packs the request and the shared services into a job that the lane
 * later passes to run_and_stream. The registry and the job hold stop sources with the same stop
 * state, which is how cancel and expire reach a run that is queued or under way. One mutex guards
 * the registry's map.
 */
#include "server/chat/chat_dispatch.hpp"

#include <chrono>
#include <utility>

#include "common/log.hpp"
#include "server/chat/chat_events.hpp"
#include "server/chat/chat_run.hpp"

namespace vexo::server::chat_dispatch {
namespace {

constexpr std::string_view kDispatchTarget = "vexo_server::chat_dispatch";
constexpr std::uint64_t kDispatchWarnAfterMs = 2000;

// "<lane>-<wall-clock nanoseconds since 1970>" (0 before 1970); names the task in the lane's log lines.
std::string dispatch_task_id(const std::string& lane) {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
  return lane + "-" + std::to_string(nanos < 0 ? 0 : nanos);
}

}  // namespace

void ActiveRuns::insert(const std::string& session_id, ActiveRun run) {
  std::lock_guard lock(mutex_);
  runs_.insert_or_assign(session_id, std::move(run));
}

bool ActiveRuns::cancel(const std::string& session_id) {
  std::lock_guard lock(mutex_);
  auto found = runs_.find(session_id);
  if (found == runs_.end()) return false;
  // The entry stays, so a second cancel also returns true until the entry is removed.
  found->second.cancel.request_stop();
  return true;
}

bool ActiveRuns::contains(const std::string& session_id) const {
  std::lock_guard lock(mutex_);
  return runs_.contains(session_id);
}

void ActiveRuns::release(const std::string& session_id, const std::stop_source& run) {
  // A finishing run never waits here. If the lock is taken, its entry remains until a later insert
  // for the session replaces it or expire removes it.
  std::unique_lock lock(mutex_, std::try_to_lock);
  if (!lock.owns_lock()) return;
  auto found = runs_.find(session_id);
  if (found != runs_.end() && found->second.cancel == run) runs_.erase(found);
}

std::vector<std::pair<std::string, common::Clock::Duration>> ActiveRuns::expire(common::Clock::TimePoint now,
                                                                                common::Clock::Duration max_age) {
  std::vector<std::pair<std::string, common::Clock::Duration>> expired;
  std::lock_guard lock(mutex_);
  for (auto it = runs_.begin(); it != runs_.end();) {
    const auto age = now - it->second.started;
    // An age equal to the limit is kept: with a limit of 60 s, an entry of exactly 60 s survives
    // this pass.
    if (age <= max_age) {
      ++it;
      continue;
    }
    it->second.cancel.request_stop();
    expired.emplace_back(it->first, age);
    // The key was copied above because erasing destroys it; erase returns the next entry, so the
    // loop goes on without an increment.
    it = runs_.erase(it);
  }
  return expired;
}

void dispatch(const AppState& state, DispatchRequest request, std::shared_ptr<ActiveRuns> active_runs,
              common::Clock& clock) {
  // Registering comes before the announcement and the queueing, so a client that cancels on seeing
  // "chat_created" finds the run, and the run cannot finish before its entry exists.
  if (active_runs) {
    active_runs->insert(request.session_id, ActiveRun{.cancel = request.cancel, .started = clock.steady_now()});
  }
  const ChatRunIds ids{.session_id = request.session_id, .role_id = request.role_id};
  auto created = chat_created_event(ids, request.channel);
  state.hub->send(std::move(created.type), std::move(created.data));

  VLOG_INFO(kDispatchTarget, "chat queued",
            {{"session_id", request.session_id}, {"lane", request.lane}, {"channel", request.channel}});
  // Lane, description and the comm_reply test are taken now because the request is moved into the
  // job below.
  std::string lane = request.lane;
  std::string description = "chat:" + request.session_id;
  auto comms = request.comm_reply ? state.comms : nullptr;
  ChatJob job{.request = std::move(request),
              .hub = state.hub,
              .runner = state.runner,
              .comms = std::move(comms),
              .active_runs = std::move(active_runs),
              .clock = &clock,
              .gateway_usage = state.gateway_usage};
  agent::LaneTask task{
      .id = dispatch_task_id(lane),
      .description = std::move(description),
      .enqueued_at = clock.steady_now(),
      .work = [job = std::move(job)](std::stop_token stop) mutable { return run_and_stream(std::move(job), stop); },
      .warn_after_ms = kDispatchWarnAfterMs,
      .completion = std::nullopt,
  };
  state.lanes->enqueue(lane, std::move(task));
}

}  // namespace vexo::server::chat_dispatch
