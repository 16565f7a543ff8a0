#pragma once
// The model back-end for the Anthropic Messages API: one streamed POST per request, failed answers mapped to
// ProviderError, rate-limit headers passed on as the first event, and the body decoded on a reader thread.
#include <chrono>
#include <expected>
#include <stop_token>
#include <string>
#include <string_view>

#include "ai/provider.hpp"

namespace vexo::ai::providers {

// Where and how the provider talks to the API. Tests point base_url at a local fake and shorten the timeouts.
struct AnthropicEndpoint {
  std::string base_url = "https://api.anthropic.com";  // origin without a trailing slash
  std::chrono::milliseconds connect_timeout{std::chrono::seconds(30)};
  // No byte for this long ends the call: a request error before the answer, an Error event while streaming.
  std::chrono::milliseconds idle_timeout{std::chrono::seconds(300)};
};

class AnthropicProvider final : public Provider {
 public:
  // The key and the model are stored as given (an empty key is sent empty and refused by the server).
  AnthropicProvider(std::string api_key, std::string model, AnthropicEndpoint endpoint = {});

  const std::string& model() const { return model_; }
  const std::string& base_url() const { return endpoint_.base_url; }

  std::string_view id() const override { return "anthropic"; }
  bool handles_tools() const override { return false; }
  bool supports_tool_result_images() const override { return true; }

  // Sends the request and waits for the answer's head. A refused answer or a failed exchange is the error
  // result; on success the transfer thread decodes the body into the returned channel (a RateLimit event
  // first when the answer carries rate-limit headers). The stop token cancels the request and the reader; a
  // cancelled reader closes the channel without further events, and a dropped receiver stops it too.
  std::expected<StreamReceiver, ProviderError> stream(const ChatRequest& request, std::stop_token stop = {}) override;

 private:
  const std::string api_key_;
  const std::string model_;
  const AnthropicEndpoint endpoint_;
};

}  // namespace vexo::ai::providers
