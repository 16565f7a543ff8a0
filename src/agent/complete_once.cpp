/*
 * Turns a streamed provider reply into one finished value by sending a single-message request and
 * gathering events until receive yields nothing. A failure before the stream opens becomes the
 * error result, whereas an error inside the stream travels beside the text.
 */
#include "agent/complete_once.hpp"

namespace vexo::agent::runner {

std::expected<CompletionText, ai::ProviderError> complete_once(const ProviderList& providers, std::string_view prompt,
                                                               std::stop_token stop) {
  const ai::ProviderPtr provider = providers.first();
  if (!provider) return std::unexpected(ai::ProviderError::request("No providers configured"));
  ai::ChatRequest request;
  request.messages.push_back(ai::ChatMessage{"user", std::string(prompt), std::nullopt, std::nullopt, std::nullopt});
  request.max_tokens = 4096;
  request.temperature = 0.7;
  auto receiver = provider->stream(request, stop);
  if (!receiver) return std::unexpected(receiver.error());
  CompletionText reply;
  while (auto event = receiver->receive(stop)) {
    if (event->kind == ai::StreamEventKind::Text) {
      reply.text += event->text;
    } else if (event->kind == ai::StreamEventKind::Error && !reply.stream_error) {
      // Without a separate error value, the event's own text serves as the message.
      reply.stream_error = event->error.value_or(event->text);
    }
  }
  return reply;
}

}  // namespace vexo::agent::runner
