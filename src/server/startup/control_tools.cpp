/*
 * Registers the event, message and loop tools so that server services are looked up when a tool
 * runs, not when it is registered. The event tool receives a callback and the loop tool a
 * forwarding plugin; both hold the application state weakly, lock it for each call and fall back
 * to an error or a neutral value when the state or the service is absent. The message tool needs
 * only the pool. Registration can therefore come before the deliberation and the comms plugin
 * exist.
 */
#include "server/startup/control_tools.hpp"

#include "agent/orchestration/advisors/runner.hpp"
#include "comm/comm_manager.hpp"
#include "server/app_state.hpp"
#include "tools/event_tool/event_tool.hpp"
#include "tools/loop_tool/loop_tool.hpp"
#include "tools/message_tool/message_tool.hpp"

namespace vexo::server {

namespace {

// The comms manager's active plugin, looked up afresh for every operation.
class ActiveCommPlugin final : public comm::CommPlugin {
 public:
  // The weak reference keeps a registered tool from prolonging the life of the application state;
  // once the state is gone, each forwarded operation gives its fallback.
  explicit ActiveCommPlugin(std::weak_ptr<const AppState> state) : state_(std::move(state)) {}

  std::string_view name() const override {
    // The fallback is a string literal, so the view returned without a plugin stays valid after
    // the call.
    return with_active([](auto& p) { return p.name(); }, "");
  }
  std::string_view version() const override {
    return with_active([](auto& p) { return p.version(); }, "");
  }
  comm::CommResult<void> connect(comm::CommConfig config) override {
    // Capturing by reference and moving is sound here because with_active runs the callable at
    // most once, before this method returns.
    return with_active([&](auto& p) { return p.connect(std::move(config)); }, none<void>());
  }
  comm::CommResult<void> disconnect() override {
    return with_active([](auto& p) { return p.disconnect(); }, none<void>());
  }
  bool is_connected() const override {
    // Having no plugin counts as being disconnected, not as an error.
    return with_active([](auto& p) { return p.is_connected(); }, false);
  }
  comm::CommResult<void> send(comm::CommMessage message) override {
    return with_active([&](auto& p) { return p.send(std::move(message)); }, none<void>());
  }
  comm::CommResult<void> subscribe(std::string_view topic) override {
    return with_active([&](auto& p) { return p.subscribe(topic); }, none<void>());
  }
  comm::CommResult<void> unsubscribe(std::string_view topic) override {
    return with_active([&](auto& p) { return p.unsubscribe(topic); }, none<void>());
  }
  comm::CommResult<void> register_agent(std::string_view agent_id, const std::vector<std::string>& skills) override {
    return with_active([&](auto& p) { return p.register_agent(agent_id, skills); }, none<void>());
  }
  comm::CommResult<void> deregister_agent() override {
    return with_active([](auto& p) { return p.deregister_agent(); }, none<void>());
  }
  // The manager owns the inbound handler; this view never replaces it.
  void set_message_handler(comm::MessageHandler) override {}
  comm::CommResult<std::vector<comm::api::LoopChannelInfo>> list_channels() override {
    return with_active([](auto& p) { return p.list_channels(); }, none<std::vector<comm::api::LoopChannelInfo>>());
  }
  comm::CommResult<std::vector<comm::api::LoopInfo>> list_loops() override {
    return with_active([](auto& p) { return p.list_loops(); }, none<std::vector<comm::api::LoopInfo>>());
  }
  comm::CommResult<comm::api::LoopInfo> get_loop(std::string_view loop_id) override {
    return with_active([&](auto& p) { return p.get_loop(loop_id); }, none<comm::api::LoopInfo>());
  }
  comm::CommResult<std::vector<comm::api::ChannelMessage>> channel_messages(std::string_view channel_id,
                                                                            std::int64_t limit) override {
    return with_active([&](auto& p) { return p.channel_messages(channel_id, limit); },
                       none<std::vector<comm::api::ChannelMessage>>());
  }
  comm::CommResult<std::vector<comm::api::ChannelMemberInfo>> channel_members(std::string_view channel_id) override {
    return with_active([&](auto& p) { return p.channel_members(channel_id); },
                       none<std::vector<comm::api::ChannelMemberInfo>>());
  }

 private:
  template <class T>
  static comm::CommResult<T> none() {
    // The argument is built before with_active runs, so this error value is created on each
    // forwarded call and dropped when a plugin is found.
    return std::unexpected(comm::CommError::no_active_plugin());
  }

  // Runs `call` on the active plugin, or answers `fallback` without one. Plugins are never unregistered, so
  // texts they return outlive the call.
  template <class Call, class Fallback>
  auto with_active(Call call, Fallback fallback) const -> decltype(call(std::declval<comm::CommPlugin&>())) {
    // The locked pointer lives until the forwarded call has returned, so the state and its comms
    // manager cannot be destroyed in the middle of an operation.
    const auto state = state_.lock();
    // An expired state, a missing comms manager and a missing active plugin all become the same
    // null, so callers cannot tell the three apart.
    const auto plugin = state && state->comms ? state->comms->active() : nullptr;
    if (!plugin) return fallback;
    // The plugin is reached as non-const even though this method is const, which lets name() and
    // is_connected() share the path with connect() and send().
    return call(*plugin);
  }

  std::weak_ptr<const AppState> state_;
};

}  // namespace

void register_event_tool(tools::ToolRegistry& registry, const db::DbPool& pool, std::weak_ptr<const AppState> state) {
  // The deliberation is built after the default tools; the tool asks for it when a task runs.
  auto deliberate = [state = std::move(state)](std::string_view prompt,
                                               std::stop_token stop) -> std::expected<std::string, std::string> {
    // Locked once per task; the strong reference then keeps the state, and the deliberation it
    // owns or points to through that state, reachable until deliberate() returns.
    const auto current = state.lock();
    // Both a state that has gone and a deliberation not yet built end in this error text, so an
    // early task fails while a later one can succeed with the same tool.
    if (!current || !current->deliberation) return std::unexpected(std::string("advisor deliberation not available"));
    return current->deliberation->deliberate(prompt, std::move(stop));
  };
  registry.register_tool(
      std::make_shared<const tools::event_tool::EventTool>(tools::event_tool::EventTool(pool).with_runner(deliberate)));
}

void register_message_tool(tools::ToolRegistry& registry, const db::DbPool& pool) {
  registry.register_tool(
      std::make_shared<const tools::message_tool::MessageTool>(tools::message_tool::MessageParts{pool}));
}

void register_loop_tool(tools::ToolRegistry& registry, std::weak_ptr<const AppState> state) {
  // The tool keeps this one view for good; a change of active plugin shows at the next call
  // without registering the tool again.
  registry.register_tool(
      std::make_shared<const tools::loop_tool::LoopTool>(std::make_shared<ActiveCommPlugin>(std::move(state))));
}

}  // namespace vexo::server
