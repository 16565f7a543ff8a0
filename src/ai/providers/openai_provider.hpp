#pragma once
// The provider behind every service that speaks the Chat Completions protocol with server-sent events. The
// instances differ only in data: id, base URL, API key, default model and two optional header values.
#include <optional>
#include <string>
#include <string_view>

#include "ai/provider.hpp"

namespace vexo::ai::providers {

// The public OpenAI API root; requests go to it followed by "/chat/completions".
inline constexpr std::string_view kOpenAiDefaultBaseUrl = "https://api.openai.com/v1";
// The public DeepSeek API root, for the provider-list builder when a profile gives none.
inline constexpr std::string_view kDeepSeekDefaultBaseUrl = "https://api.deepseek.com/v1";

class OpenAiProvider final : public Provider {
 public:
  // The OpenAI service with id "openai".
  OpenAiProvider(std::string api_key, std::string model);
  // Any compatible service at base_url (used as given, no slash handling); the id is still "openai".
  static OpenAiProvider with_base_url(std::string api_key, std::string model, std::string base_url);

  // Set by the constructing caller before the instance is shared; nothing changes them afterwards.
  void set_id(std::string id) { id_ = std::move(id); }
  void set_bot_id(std::optional<std::string> bot_id) { bot_id_ = std::move(bot_id); }
  // Sent as "x-lane" only when it is a valid header value.
  void set_lane(std::optional<std::string> lane) { lane_ = std::move(lane); }

  const std::string& base_url() const { return base_url_; }
  const std::string& model() const { return model_; }

  std::string_view id() const override { return id_; }
  bool handles_tools() const override { return false; }
  bool supports_tool_result_images() const override { return false; }
  // POSTs the turn to base_url + "/chat/completions" and, once the service accepted it, returns the channel:
  // a leading rate-limit event when the headers report limits, then the answer read from the event stream.
  std::expected<StreamReceiver, ProviderError> stream(const ChatRequest& request, std::stop_token stop = {}) override;

 private:
  std::string api_key_;  // a secret: never logged, never part of an error text
  std::string model_;
  std::string base_url_;
  std::string id_ = "openai";
  std::optional<std::string> bot_id_;
  std::optional<std::string> lane_;
};

}  // namespace vexo::ai::providers
