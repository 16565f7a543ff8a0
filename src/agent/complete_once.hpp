#pragma once
// One prompt, one answer: a single request to the first provider, for callers that need a reply text and not a
// conversation (running a scheduled agent task by hand, breaking a task into steps).
#include <expected>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "agent/provider_list.hpp"
#include "ai/provider_error.hpp"

namespace vexo::agent::runner {

// The reply: every text delta of the stream in order, and the message of the first error event when the
// stream carried one (the text then holds what arrived before and after it).
struct CompletionText {
  std::string text;
  std::optional<std::string> stream_error;
};

// Sends the prompt as the one user message (no tools, 4096 output tokens, temperature 0.7) to the first
// provider, without fallback or retry, and reads the stream until it closes. An empty list fails with the
// request error "No providers configured"; a stream that cannot start fails with the provider's error.
std::expected<CompletionText, ai::ProviderError> complete_once(const ProviderList& providers, std::string_view prompt,
                                                               std::stop_token stop = {});

}  // namespace vexo::agent::runner
