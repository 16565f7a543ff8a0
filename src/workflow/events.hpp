#pragma once
// Event subscriptions of role automations and the dispatcher: one task for the whole process reads every
// event of the tool event bus and starts one inline run per subscription whose source pattern matches.
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <shared_mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "tools/event_bus.hpp"
#include "workflow/manager.hpp"

namespace vexo::workflow {

struct EventSubscription {
  std::string source;                     // an exact source, or a prefix pattern ending in ".*"
  std::string role;                       // the owning role's id
  std::string binding;                    // the binding's name within the role
  std::optional<std::string> definition;  // the binding's inline workflow; absent without activities
  std::optional<std::string> emit;        // the binding's qualified emit source
  nlohmann::json inputs = nlohmann::json::object();
  bool operator==(const EventSubscription&) const = default;
};

// True when the pattern equals the source, or is "<prefix>.*" and the source is "<prefix>." + more.
bool source_matches(std::string_view pattern, std::string_view source);

// The subscription table, in the order of subscribing; shared by the dispatcher and everyone who
// subscribes (role routes and workers). Lives in memory only.
class EventSubscriptions {
 public:
  void subscribe_binding(EventSubscription subscription);
  // Removes every subscription of that role and binding.
  void unsubscribe_binding(std::string_view role, std::string_view binding);
  void unsubscribe_role(std::string_view role);
  // Copies of the subscriptions whose pattern matches the source, in table order.
  std::vector<EventSubscription> matching(std::string_view source) const;
  std::vector<EventSubscription> all() const;

 private:
  mutable std::shared_mutex mutex_;
  std::vector<EventSubscription> table_;
};

// The inputs an event run gets: an object copy gains "_event_source", "_event_payload" and
// "_event_origin"; any other value is passed on unchanged.
nlohmann::json event_inputs(const nlohmann::json& inputs, const tools::ToolEvent& event);

class EventDispatcher {
 public:
  EventDispatcher(tools::EventReceiver receiver, std::shared_ptr<EventSubscriptions> subscriptions,
                  std::shared_ptr<WorkflowManager> manager);

  // Handles events one at a time until every sender is gone (or stop is requested). Each matching run
  // starts with trigger "event" and the origin of the call that raised the event.
  void run(std::stop_token stop = {});
  // Starts the runs of one event.
  void dispatch(const tools::ToolEvent& event);

 private:
  tools::EventReceiver receiver_;
  std::shared_ptr<EventSubscriptions> subscriptions_;
  std::shared_ptr<WorkflowManager> manager_;
};

}  // namespace vexo::workflow
