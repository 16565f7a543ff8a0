/*
 * Gives message kinds their wire names and supplies the default directory answers of a plugin. The
 * five directory methods ignore their arguments and return the same "not supported" error, so a
 * transport without a directory need not override them. They fail rather than return empty lists,
 * which lets a caller tell "no directory" from "nothing there".
 */
#include "comm/comm_plugin.hpp"

namespace vexo::comm {

namespace {

CommError not_supported() { return CommError::other("not supported"); }

}  // namespace

std::string_view to_string(CommMessageType kind) {
  switch (kind) {
    case CommMessageType::Message:
      return "message";
    case CommMessageType::Mention:
      return "mention";
    case CommMessageType::Proposal:
      return "proposal";
    case CommMessageType::Command:
      return "command";
    case CommMessageType::Info:
      return "info";
    case CommMessageType::Task:
      return "task";
    case CommMessageType::TaskResult:
      return "task_result";
    case CommMessageType::TaskStatus:
      return "task_status";
    case CommMessageType::LoopChannel:
      return "loop_channel";
  }
  // Reached only by a value outside the enumerators, such as one cast from an integer; it is then
  // named like a plain message.
  return "message";
}

CommResult<std::vector<api::LoopChannelInfo>> CommPlugin::list_channels() { return std::unexpected(not_supported()); }

CommResult<std::vector<api::LoopInfo>> CommPlugin::list_loops() { return std::unexpected(not_supported()); }

CommResult<api::LoopInfo> CommPlugin::get_loop(std::string_view) { return std::unexpected(not_supported()); }

CommResult<std::vector<api::ChannelMessage>> CommPlugin::channel_messages(std::string_view, std::int64_t) {
  return std::unexpected(not_supported());
}

CommResult<std::vector<api::ChannelMemberInfo>> CommPlugin::channel_members(std::string_view) {
  return std::unexpected(not_supported());
}

}  // namespace vexo::comm
