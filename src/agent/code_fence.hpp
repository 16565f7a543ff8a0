#pragma once
// Cleaning of model replies that are expected to be JSON but often come wrapped in a Markdown code fence.
#include <string_view>

namespace vexo::agent::runner {

// The text without its trailing run of "```" (six backticks lose all six); nothing else is trimmed, so a
// fence followed by anything, even a line feed, stays.
std::string_view strip_code_fence(std::string_view text);

// White space trimmed, every leading "```json" and then every leading "```" removed, the trailing fences
// removed (strip_code_fence), and white space trimmed again.
std::string_view strip_reply_fences(std::string_view reply);

}  // namespace vexo::agent::runner
