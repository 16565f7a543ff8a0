/*
 * Turns the text of a hook's reply into typed values, or into nothing when the reply cannot be
 * read. The public readers share one path: the text is parsed, hook_members lines the wanted
 * members up in a fixed order, and each member is then checked for its kind. The member pointers
 * refer into the parsed value, so that value has to live until the text has been copied out. No
 * state is kept between calls.
 */
#include "agent/hook_replies.hpp"

#include "common/json_record.hpp"

namespace vexo::agent::hook_replies {
namespace {

namespace jr = common::json_record;
using Kind = jr::Value::Kind;

// The reply's members in the order of `names`, each null when absent; nothing when the shape is wrong.
std::optional<std::vector<const jr::Value*>> hook_members(const jr::Value& value,
                                                          const std::vector<std::string_view>& names) {
  // Starting from null lets a short array leave its tail absent: with the names should_continue
  // and reason, the reply [false] gives the flag and a null reason.
  std::vector<const jr::Value*> members(names.size(), nullptr);
  if (value.kind == Kind::Array) {
    if (value.items.size() > names.size()) return std::nullopt;
    for (std::size_t i = 0; i < value.items.size(); ++i) members[i] = &value.items[i];
    return members;
  }
  if (value.kind != Kind::Object) return std::nullopt;
  for (std::size_t i = 0; i < value.keys.size(); ++i) {
    for (std::size_t n = 0; n < names.size(); ++n) {
      if (value.keys[i].text != names[n]) continue;
      // The slot holds a pointer, so a member first given as null and then given again still
      // counts as given twice.
      if (members[n] != nullptr) return std::nullopt;
      members[n] = &value.items[i];
    }
  }
  return members;
}

// An optional text member: absent or null is none; a string is the text; anything else is unreadable.
std::optional<std::optional<std::string>> hook_optional_text(const jr::Value* member) {
  // The outer optional says whether the member could be read, the inner one whether there is text;
  // a bare nullopt here would report an absent member as unreadable.
  if (member == nullptr || member->kind == Kind::Null) return std::optional<std::string>();
  if (member->kind != Kind::String) return std::nullopt;
  return std::optional<std::string>(member->text);
}

std::optional<std::optional<std::string>> hook_single_text(std::string_view reply, std::string_view name) {
  auto parsed = jr::parse(reply);
  if (!parsed) return std::nullopt;
  auto members = hook_members(*parsed, {name});
  if (!members) return std::nullopt;
  return hook_optional_text((*members)[0]);
}

std::optional<orchestration::steering::SteeringMessage> hook_steering_message(const jr::Value& value) {
  if (value.kind == Kind::Array && value.items.empty()) return std::nullopt;
  auto members = hook_members(value, {"content", "position"});
  if (!members) return std::nullopt;
  const jr::Value* content = (*members)[0];
  const jr::Value* position = (*members)[1];
  if (content == nullptr || content->kind != Kind::String) return std::nullopt;
  // Unlike an optional text, a position given as null fails the message; leaving it out or giving
  // another string selects the end.
  if (position != nullptr && position->kind != Kind::String) return std::nullopt;
  const bool after_user = position != nullptr && position->text == "after_user";
  return orchestration::steering::SteeringMessage{.content = content->text,
                                                  .position = after_user
                                                                  ? orchestration::steering::SteeringPosition::AfterUser
                                                                  : orchestration::steering::SteeringPosition::End};
}

}  // namespace

std::optional<ShouldContinue> read_should_continue(std::string_view reply) {
  auto parsed = jr::parse(reply);
  if (!parsed) return std::nullopt;
  auto members = hook_members(*parsed, {"should_continue", "reason"});
  if (!members) return std::nullopt;
  ShouldContinue out;
  // An absent flag keeps the default of true, so [] reads as continue without a reason, while a
  // null flag makes the reply unreadable.
  if (const jr::Value* flag = (*members)[0]; flag != nullptr) {
    if (flag->kind != Kind::Boolean) return std::nullopt;
    out.should_continue = flag->boolean;
  }
  auto reason = hook_optional_text((*members)[1]);
  if (!reason) return std::nullopt;
  out.reason = std::move(*reason);
  return out;
}

std::optional<std::vector<orchestration::steering::SteeringMessage>> read_steering(std::string_view reply) {
  auto parsed = jr::parse(reply);
  if (!parsed) return std::nullopt;
  auto members = hook_members(*parsed, {"messages"});
  if (!members) return std::nullopt;
  std::vector<orchestration::steering::SteeringMessage> out;
  const jr::Value* messages = (*members)[0];
  // Absent messages are a readable reply with nothing to add, whereas null fails the array check
  // below. In array form the list is the first element, so [[["hi","after_user"]]] holds one
  // message.
  if (messages == nullptr) return out;
  if (messages->kind != Kind::Array) return std::nullopt;
  for (const auto& item : messages->items) {
    auto message = hook_steering_message(item);
    if (!message) return std::nullopt;  // all or nothing
    out.push_back(std::move(*message));
  }
  return out;
}

std::optional<std::optional<std::string>> read_pre_send(std::string_view reply) {
  return hook_single_text(reply, "system_prompt");
}

std::optional<std::optional<std::string>> read_post_receive(std::string_view reply) {
  return hook_single_text(reply, "response_text");
}

}  // namespace vexo::agent::hook_replies
