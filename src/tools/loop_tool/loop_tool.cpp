/*
 * Turns one loose JSON input from the model into at most one call that sends, fetches or changes
 * something through the comms plugin, and turns the reply into text. The execute method parses the
 * input, settles the resource, checks the connection, then hands over to the handler for that
 * resource, which checks its own members before it calls the plugin. The handlers lean on that
 * order: they use the plugin pointer without a null test of their own. Listings share one template
 * that picks a JSON shape by element type, and plugin errors come back as tool errors with a
 * prefix naming the failed step.
 */
#include "tools/loop_tool/loop_tool.hpp"

#include <limits>
#include <nlohmann/json.hpp>

#include "common/random.hpp"
#include "tools/domain_input.hpp"

namespace vexo::tools::loop_tool {

namespace {

using Ordered = nlohmann::ordered_json;

constexpr std::int64_t kDefaultLimit = 50;

// A member that an action needs: a string of at least one character.
std::optional<std::string> loop_member(const nlohmann::json& input, std::string_view key) {
  // Calling find with a key on a JSON value that is an array, string or number gives end or makes
  // no sense as a lookup, so anything but an object counts as the member being absent.
  if (!input.is_object()) return std::nullopt;
  const auto found = input.find(key);
  // An empty string is treated like a missing member, so the caller's "is required" message covers
  // both. Blanks are not trimmed: " " passes as a value.
  if (found == input.end() || !found->is_string() || found->get_ref<const std::string&>().empty()) return std::nullopt;
  return found->get<std::string>();
}

// A non-negative JSON integer written without fraction or exponent; anything else is the default.
std::int64_t loop_limit(const nlohmann::json& input) {
  if (!input.is_object()) return kDefaultLimit;
  const auto found = input.find("limit");
  if (found == input.end()) return kDefaultLimit;
  // The parser stores non-negative integers as unsigned, so 20 comes through here. The range test
  // must precede the cast: 9223372036854775808 is one above the signed maximum and gives 50
  // instead of a negative number. Zero is kept as 0.
  if (found->is_number_unsigned()) {
    const auto value = found->get<std::uint64_t>();
    if (value <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return static_cast<std::int64_t>(value);
    }
    return kDefaultLimit;
  }
  // Reached by signed values and by every other kind. A signed 7 set by code gives 7, while -1,
  // 10.5 and "10" fall through to 50.
  if (found->is_number_integer() && found->get<std::int64_t>() >= 0) return found->get<std::int64_t>();
  return kDefaultLimit;
}

// Guesses the resource when the input names none. Where several resources share an action, one is
// chosen: "send" means a direct message even if channel_id is given, and "members" means a
// channel, so group members need an explicit resource. "list", "get" and "status" give an empty
// string, which execute reports as a missing resource.
std::string loop_resource_for(std::string_view action) {
  if (action == "send") return "dm";
  if (action == "messages" || action == "members") return "channel";
  if (action == "subscribe" || action == "unsubscribe") return "topic";
  return {};
}

// The prefix is joined as it stands, so each caller ends it with a colon and a blank.
ToolResult loop_failure(std::string_view prefix, const comm::CommError& error) {
  return ToolResult::error(std::string(prefix) + error.message());
}

// The ordered JSON type keeps members in the order they were inserted, so the text follows the
// order in which the loop_json overloads add them.
std::string loop_pretty(const Ordered& value) { return value.dump(2); }

Ordered loop_json(const comm::api::LoopInfo& loop) {
  Ordered out = {{"id", loop.id}, {"name", loop.name}};
  // An absent optional leaves its key out altogether instead of writing null; the other overloads
  // treat role the same way.
  if (loop.description) out["description"] = *loop.description;
  return out;
}

Ordered loop_json(const comm::api::ChannelMemberInfo& member) {
  Ordered out = {{"bot_id", member.bot_id}, {"bot_name", member.bot_name}};
  if (member.role) out["role"] = *member.role;
  // Added after the optional role so that it stays last in the output whether or not a role is
  // present.
  out["is_online"] = member.is_online;
  return out;
}

Ordered loop_json(const comm::api::LoopChannelInfo& channel) {
  return {{"channel_id", channel.channel_id},
          {"channel_name", channel.channel_name},
          {"loop_id", channel.loop_id},
          {"loop_name", channel.loop_name}};
}

Ordered loop_json(const comm::api::ChannelMessage& message) {
  Ordered out = {
      {"id", message.id}, {"from", message.from}, {"content", message.content}, {"created_at", message.created_at}};
  if (message.role) out["role"] = *message.role;
  return out;
}

// Lists any element type that has a loop_json overload. Those overloads must stay declared above
// this template: they live in this namespace, not in that of the element types, so one declared
// further down would not be found when the template is instantiated.
template <class T>
ToolResult loop_list(const comm::CommResult<std::vector<T>>& listed, std::string_view failure) {
  if (!listed) return loop_failure(failure, listed.error());
  // Starting from an explicit array makes an empty listing print as [] and not as null.
  Ordered out = Ordered::array();
  for (const auto& item : *listed) out.push_back(loop_json(item));
  return ToolResult::ok(loop_pretty(out));
}

comm::CommMessage loop_message(std::string to, std::string channel, std::string text, comm::CommMessageType kind) {
  comm::CommMessage message;
  message.id = common::random::uuid_v4();
  message.to = std::move(to);
  // The channel id fills both fields, copied first and moved second; swapping the two lines would
  // leave the topic with a moved-from string. For a direct message it is empty, so both fields
  // stay empty.
  message.topic = channel;
  message.conversation_id = std::move(channel);
  message.content = std::move(text);
  message.kind = kind;
  return message;
}

}  // namespace

std::string LoopTool::description() const {
  return "Corvanet communication \u2014 direct messages, channels, groups, and topics.\n"
         "\n"
         "Resources and Actions:\n"
         "- dm: send (direct message to another agent)\n"
         "- channel: send, messages, members, list\n"
         "- group: list, get, members\n"
         "- topic: subscribe, unsubscribe, list, status\n"
         "\n"
         "Examples:\n"
         "  loop(resource: \"dm\", action: \"send\", to: \"agent-id\", text: \"Hello!\")\n"
         "  loop(resource: \"channel\", action: \"send\", channel_id: \"ch-123\", text: \"Update\")\n"
         "  loop(resource: \"topic\", action: \"subscribe\", topic: \"calendar.changed\")\n"
         "  loop(action: \"send\", to: \"agent-id\", text: \"Hi\")";
}

// Only "action" is required, since the resource can often be inferred from it. What each action
// needs besides is checked in the handlers, so the schema alone does not show it. A new resource
// or action must be added to the enum here, to the description and to the dispatch.
nlohmann::json LoopTool::schema() const {
  const auto member = [](std::string type, std::string description) {
    return nlohmann::json{{"type", std::move(type)}, {"description", std::move(description)}};
  };
  nlohmann::json resource = member("string", "Resource type");
  resource["enum"] = {"dm", "channel", "group", "topic"};
  nlohmann::json action = member("string", "Action to perform");
  action["enum"] = {"send", "messages", "members", "list", "get", "subscribe", "unsubscribe", "status"};
  return {{"type", "object"},
          {"properties",
           {{"resource", resource},
            {"action", action},
            {"text", member("string", "Message text")},
            {"to", member("string", "Recipient agent ID (for dm)")},
            {"channel_id", member("string", "Channel ID")},
            {"topic", member("string", "Topic name for pub/sub")},
            {"loop_id", member("string", "Loop (group) ID")},
            {"limit", member("integer", "Max results to return")}}},
          {"required", {"action"}}};
}

ToolResult LoopTool::execute(const ToolContext&, nlohmann::json input, std::stop_token) const {
  const auto domain = parse_domain_input(input);
  if (!domain) return ToolResult::error("Failed to parse input: " + domain.error());
  const std::string& action = domain->action;
  // A resource given in the input wins; inference happens only when it is empty. So "send" alone
  // goes to dm, while "send" with resource "channel" goes to the channel handler.
  const std::string resource = domain->resource.empty() ? loop_resource_for(action) : domain->resource;
  if (resource.empty()) return ToolResult::error("Resource is required. Available: dm, channel, group, topic");
  // Comes before the dispatch because the handlers dereference the plugin. Bad input and a missing
  // resource are reported even when disconnected, whereas an unknown resource name is reported
  // only once connected.
  if (!plugin_ || !plugin_->is_connected()) {
    return ToolResult::error("Not connected to Corvanet. The comm plugin is not active.");
  }
  if (resource == "dm") return dm(input, action);
  if (resource == "channel") return channel(input, action);
  if (resource == "group") return group(input, action);
  if (resource == "topic") return topic(input, action);
  return ToolResult::error("Resource " + resource + " not available. Available: dm, channel, group, topic");
}

ToolResult LoopTool::dm(const nlohmann::json& input, const std::string& action) const {
  if (action != "send") return ToolResult::error("Unknown dm action: " + action + ". Available: send");
  const auto to = loop_member(input, "to");
  if (!to) return ToolResult::error("to (recipient ID) is required for dm send");
  const auto text = loop_member(input, "text");
  if (!text) return ToolResult::error("text is required for dm send");
  // The second argument, the channel, is empty: a direct message is addressed by its recipient
  // alone.
  const auto sent = plugin_->send(loop_message(*to, {}, *text, comm::CommMessageType::Message));
  if (!sent) return loop_failure("Failed to send DM: ", sent.error());
  return ToolResult::ok("DM sent to " + *to);
}

ToolResult LoopTool::channel(const nlohmann::json& input, const std::string& action) const {
  if (action == "send") {
    const auto channel_id = loop_member(input, "channel_id");
    if (!channel_id) return ToolResult::error("channel_id is required for channel send");
    const auto text = loop_member(input, "text");
    if (!text) return ToolResult::error("text is required for channel send");
    // The reverse of a direct message: no recipient, the channel id as address, and a different
    // message kind.
    const auto sent = plugin_->send(loop_message({}, *channel_id, *text, comm::CommMessageType::LoopChannel));
    if (!sent) return loop_failure("Failed to send to channel: ", sent.error());
    return ToolResult::ok("Message sent to channel " + *channel_id);
  }
  if (action == "messages") {
    const auto channel_id = loop_member(input, "channel_id");
    if (!channel_id) return ToolResult::error("channel_id is required for channel messages");
    // The one place where "limit" is read; the other listings return whatever the plugin gives.
    return loop_list(plugin_->channel_messages(*channel_id, loop_limit(input)), "Failed to list channel messages: ");
  }
  if (action == "members") {
    const auto channel_id = loop_member(input, "channel_id");
    if (!channel_id) return ToolResult::error("channel_id is required for channel members");
    return loop_list(plugin_->channel_members(*channel_id), "Failed to list channel members: ");
  }
  if (action == "list") return loop_list(plugin_->list_channels(), "Failed to list channels: ");
  return ToolResult::error("Unknown channel action: " + action + ". Available: send, messages, members, list");
}

// Reached only when the input names "group" itself, because no action is inferred to mean it.
ToolResult LoopTool::group(const nlohmann::json& input, const std::string& action) const {
  if (action == "list") return loop_list(plugin_->list_loops(), "Failed to list loops: ");
  if (action == "get") {
    const auto loop_id = loop_member(input, "loop_id");
    if (!loop_id) return ToolResult::error("loop_id is required for group get");
    const auto loop = plugin_->get_loop(*loop_id);
    if (!loop) return loop_failure("Failed to get loop info: ", loop.error());
    return ToolResult::ok(loop_pretty(loop_json(*loop)));
  }
  if (action == "members") {
    const auto loop_id = loop_member(input, "loop_id");
    if (!loop_id) return ToolResult::error("loop_id is required for group members");
    // The cloud keeps a loop's members as those of its channel of the same id.
    return loop_list(plugin_->channel_members(*loop_id), "Failed to list group members: ");
  }
  return ToolResult::error("Unknown group action: " + action + ". Available: list, get, members");
}

ToolResult LoopTool::topic(const nlohmann::json& input, const std::string& action) const {
  if (action == "subscribe" || action == "unsubscribe") {
    const bool subscribe = action == "subscribe";
    const auto topic = loop_member(input, "topic");
    if (!topic) return ToolResult::error("topic is required for " + action);
    // Both calls are resolved to one result type, so a single failure check and a single success
    // line serve the two directions.
    const auto done = subscribe ? plugin_->subscribe(*topic) : plugin_->unsubscribe(*topic);
    if (!done) return loop_failure(subscribe ? "Failed to subscribe: " : "Failed to unsubscribe: ", done.error());
    return ToolResult::ok((subscribe ? "Subscribed to topic: " : "Unsubscribed from topic: ") + *topic);
  }
  // Both words give the same status text and need no topic. The connection is asked anew here, so
  // it can read "false" if the plugin dropped after the check in execute.
  if (action == "list" || action == "status") {
    return ToolResult::ok("Comm plugin: " + std::string(plugin_->name()) + " v" + std::string(plugin_->version()) +
                          "\nConnected: " + (plugin_->is_connected() ? "true" : "false"));
  }
  return ToolResult::error("Unknown topic action: " + action + ". Available: subscribe, unsubscribe, list, status");
}

}  // namespace vexo::tools::loop_tool
