#pragma once
// The model back-end for a local Ollama server: one streamed "/api/chat" request per turn, answered as
// newline-delimited JSON.
#include <string>
#include <string_view>

#include "ai/provider.hpp"

namespace vexo::ai::providers {

inline constexpr std::string_view kOllamaDefaultBaseUrl = "http://localhost:11434";
inline constexpr std::string_view kOllamaDefaultModel = "qwen3:4b";

class OllamaProvider final : public Provider {
 public:
  // An empty base URL means the local default server, an empty model "qwen3:4b". The base URL is used as given.
  OllamaProvider(std::string base_url, std::string model);

  const std::string& base_url() const { return base_url_; }
  const std::string& model() const { return model_; }

  std::string_view id() const override { return "ollama"; }
  bool handles_tools() const override { return false; }
  bool supports_tool_result_images() const override { return false; }
  // POSTs the turn to base_url + "/api/chat"; the whole exchange, streaming included, is limited to 300 s.
  std::expected<StreamReceiver, ProviderError> stream(const ChatRequest& request, std::stop_token stop = {}) override;

 private:
  std::string base_url_;
  std::string model_;
};

}  // namespace vexo::ai::providers
