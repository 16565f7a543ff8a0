#pragma once
// The provider for the Gemini API: one streaming generateContent request per call, answered as server-sent
// events that a reader thread turns into stream events.
#include <chrono>
#include <expected>
#include <stop_token>
#include <string>
#include <string_view>

#include "ai/provider.hpp"

namespace vexo::ai::providers::gemini {

// The public Gemini API endpoint.
inline constexpr std::string_view kDefaultBaseUrl = "https://generativelanguage.googleapis.com";

// Where and how patiently to reach the service; tests point base_url at a local fake.
struct GeminiOptions {
  std::string base_url = std::string(kDefaultBaseUrl);
  std::chrono::milliseconds connect_timeout{std::chrono::seconds(30)};
  // A stream fails when no byte arrives for this long.
  std::chrono::milliseconds idle_timeout{std::chrono::seconds(300)};
};

class GeminiProvider : public Provider {
 public:
  // api_key goes into the query parameter "key" and nowhere else (never into an error text or a log line).
  GeminiProvider(std::string api_key, std::string model, GeminiOptions options = {});

  std::string_view id() const override { return "google"; }
  bool handles_tools() const override { return false; }
  bool supports_tool_result_images() const override { return true; }
  // Blocks until the response head is in: an error status becomes a ProviderError, a success hands the body to
  // the transfer thread. The stop token cancels the request and, later, the reader; so does dropping the receiver.
  std::expected<StreamReceiver, ProviderError> stream(const ChatRequest& request, std::stop_token stop = {}) override;

 private:
  std::string api_key_;
  std::string model_;
  GeminiOptions options_;
};

}  // namespace vexo::ai::providers::gemini
