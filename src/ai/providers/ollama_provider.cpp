/*
 * Sends one chat turn to an Ollama server and returns the receiving end of a channel on which the
 * answer arrives. The request body is built first, then the channel's sending end goes to a
 * consumer wrapped around the NDJSON reader, and the transfer is started with that consumer. A
 * request that cannot start or is refused comes back as a ProviderError; what the reader finds
 * later arrives as stream events.
 */
#include "ai/providers/ollama_provider.hpp"

#include <chrono>

#include "ai/providers/body_stream.hpp"
#include "ai/providers/ollama_request.hpp"
#include "ai/providers/ollama_stream_reader.hpp"
#include "common/log.hpp"
#include "common/random.hpp"
#include "common/text.hpp"

namespace vexo::ai::providers {

namespace {

constexpr const char* kOllamaLog = "vexo_ai::providers::ollama";

// A generation that takes longer than this is cut off.
constexpr std::chrono::seconds kOllamaRequestLimit{300};

}  // namespace

// Defaults are settled here, so stream can append its path to base_url_ without checking for an
// empty string.
OllamaProvider::OllamaProvider(std::string base_url, std::string model)
    : base_url_(base_url.empty() ? std::string(kOllamaDefaultBaseUrl) : std::move(base_url)),
      model_(model.empty() ? std::string(kOllamaDefaultModel) : std::move(model)) {}

std::expected<StreamReceiver, ProviderError> OllamaProvider::stream(const ChatRequest& request, std::stop_token stop) {
  // The request's model wins over the provider's own.
  const std::string& model = request.model.empty() ? model_ : request.model;
  auto body = ollama::build_chat_body(request, model);
  VLOG_INFO(kOllamaLog, "sending Ollama request",
            {{"model", model}, {"messages", body.message_count}, {"tools", request.tools.size()}});

  net::HttpRequest http;
  http.method = "POST";
  http.url = base_url_ + "/api/chat";
  http.headers.push_back({"content-type", "application/json"});
  http.body = std::move(body.text);
  http.total_timeout = kOllamaRequestLimit;

  auto [sender, receiver] = stream_channel();
  // Tool-call ids carry a per-stream prefix so they stay unique across the turns of a session.
  auto consumer = std::make_unique<ReaderBodyConsumer<ollama::NdjsonReader>>(
      std::move(sender), "ollama-call-" + common::random::hex_token(4) + "-");
  auto started = start_body_stream(std::move(http), std::move(consumer), stop);
  if (!started) return std::unexpected(ProviderError::request("Ollama unavailable: " + started.error().message));
  // The server answered but refused the request. Its body becomes the message after conversion to
  // valid UTF-8, and the last argument is true from 500 up: 503 gives true, 404 false.
  if (const auto* refused = std::get_if<BodyRefused>(&*started)) {
    const int status = refused->head.status;
    return std::unexpected(
        ProviderError::api(std::to_string(status), common::text::to_utf8_lossy(refused->body), status >= 500));
  }
  // A structured binding is not moved implicitly on return, so the move is written out.
  return std::move(receiver);
}

}  // namespace vexo::ai::providers
