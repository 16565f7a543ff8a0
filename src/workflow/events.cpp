/*
 * Keeps the table of event subscriptions and turns incoming tool events into inline workflow runs.
 * The dispatcher takes one event at a time, asks the table for matching subscriptions, adds the
 * event's data to their inputs and hands each to the manager. The table is shared between threads:
 * changes take its lock exclusively, lookups share it.
 */
#include "workflow/events.hpp"

#include <algorithm>
#include <mutex>

#include "common/log.hpp"

namespace vexo::workflow {
namespace {

constexpr const char* kEventsTarget = "vexo_workflow::events";

}  // namespace

// "deploy.*" matches "deploy.done" but neither "deploy", which has nothing after the prefix, nor
// "deployment.done", whose next character is not a dot. A lone "*" is no wildcard and matches only
// itself.
bool source_matches(std::string_view pattern, std::string_view source) {
  if (pattern == source) return true;
  if (pattern.size() < 2 || !pattern.ends_with(".*")) return false;
  const std::string_view prefix = pattern.substr(0, pattern.size() - 2);
  return source.size() > prefix.size() && source.starts_with(prefix) && source[prefix.size()] == '.';
}

// Appends without looking for duplicates, so subscribing the same binding twice starts two runs
// per event. To replace a binding, unsubscribe it first.
void EventSubscriptions::subscribe_binding(EventSubscription subscription) {
  std::unique_lock lock(mutex_);
  table_.push_back(std::move(subscription));
}

void EventSubscriptions::unsubscribe_binding(std::string_view role, std::string_view binding) {
  std::unique_lock lock(mutex_);
  std::erase_if(table_, [&](const EventSubscription& s) { return s.role == role && s.binding == binding; });
}

void EventSubscriptions::unsubscribe_role(std::string_view role) {
  std::unique_lock lock(mutex_);
  std::erase_if(table_, [&](const EventSubscription& s) { return s.role == role; });
}

// Returns copies so that the lock is released before the caller starts runs, and a later change to
// the table cannot invalidate them.
std::vector<EventSubscription> EventSubscriptions::matching(std::string_view source) const {
  std::shared_lock lock(mutex_);
  std::vector<EventSubscription> out;
  for (const auto& s : table_) {
    if (source_matches(s.source, source)) out.push_back(s);
  }
  return out;
}

std::vector<EventSubscription> EventSubscriptions::all() const {
  std::shared_lock lock(mutex_);
  return table_;
}

nlohmann::json event_inputs(const nlohmann::json& inputs, const tools::ToolEvent& event) {
  nlohmann::json out = inputs;
  if (!out.is_object()) return out;
  // Overwrites inputs that already use these three names, so the event's own values win.
  out["_event_source"] = event.source;
  out["_event_payload"] = event.payload;
  out["_event_origin"] = event.origin;
  return out;
}

EventDispatcher::EventDispatcher(tools::EventReceiver receiver, std::shared_ptr<EventSubscriptions> subscriptions,
                                 std::shared_ptr<WorkflowManager> manager)
    : receiver_(std::move(receiver)), subscriptions_(std::move(subscriptions)), manager_(std::move(manager)) {}

// Blocks in receive between events. A stop request does not interrupt a dispatch under way.
void EventDispatcher::run(std::stop_token stop) {
  for (;;) {
    auto event = receiver_.receive(stop);
    if (!event) return;  // every sender is gone, or the process is stopping
    dispatch(*event);
  }
}

void EventDispatcher::dispatch(const tools::ToolEvent& event) {
  for (const auto& subscription : subscriptions_->matching(event.source)) {
    auto inputs = event_inputs(subscription.inputs, event);
    // Skips only this subscription; the others that match still get their runs.
    if (!subscription.definition) {
      VLOG_WARN(kEventsTarget, "event subscription has no inline definition, skipping",
                {{"role", subscription.role}, {"binding", subscription.binding}, {"event_source", event.source}});
      continue;
    }
    // A failed start is logged and not retried, and the loop moves on to the next subscription.
    auto started = manager_->run_inline(*subscription.definition, std::move(inputs), "event", subscription.role,
                                        subscription.emit, event.call_origin);
    if (started) {
      VLOG_INFO(kEventsTarget, "event triggered inline workflow run",
                {{"role", subscription.role},
                 {"binding", subscription.binding},
                 {"run_id", *started},
                 {"event_source", event.source}});
    } else {
      VLOG_WARN(kEventsTarget, "failed to trigger inline workflow from event",
                {{"role", subscription.role},
                 {"binding", subscription.binding},
                 {"event_source", event.source},
                 {"error", started.error()}});
    }
  }
}

}  // namespace vexo::workflow
