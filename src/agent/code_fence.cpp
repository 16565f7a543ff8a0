/*
 * Narrows a view of the reply from both ends instead of building a new string, so the result must
 * not outlive the caller's text.
 */
#include "agent/code_fence.hpp"

#include "common/text.hpp"

namespace vexo::agent::runner {
namespace {

constexpr std::string_view kFence = "```";

std::string_view code_fence_strip_leading(std::string_view text, std::string_view opener) {
  while (text.starts_with(opener)) text.remove_prefix(opener.size());
  return text;
}

}  // namespace

std::string_view strip_code_fence(std::string_view text) {
  while (text.ends_with(kFence)) text.remove_suffix(kFence.size());
  return text;
}

std::string_view strip_reply_fences(std::string_view reply) {
  std::string_view text = common::text::trim(reply);
  // The longer opener goes first, since removing bare backticks first would leave "json" in front.
  text = code_fence_strip_leading(text, "```json");
  text = code_fence_strip_leading(text, kFence);
  text = strip_code_fence(text);
  return common::text::trim(text);
}

}  // namespace vexo::agent::runner
