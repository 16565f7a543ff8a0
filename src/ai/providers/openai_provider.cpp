/*
 * Sends one chat turn as an HTTP POST and returns a channel on which the answer arrives. stream
 * checks the credentials, builds the body and then blocks in start_body_stream until the service
 * has accepted or refused the request or the transfer has failed. Only acceptance returns the
 * receiver; the transfer thread then goes on feeding the sender held by OpenAiBodyConsumer. One
 * redactor masks the credentials in error texts, and a copy of it does so in the events.
 */
#include "ai/providers/openai_provider.hpp"

#include "ai/providers/body_stream.hpp"
#include "ai/providers/openai_answer.hpp"
#include "ai/providers/openai_request.hpp"
#include "ai/providers/openai_sse_reader.hpp"
#include "ai/providers/secret_redaction.hpp"
#include "common/log.hpp"
#include "net/body_text.hpp"

namespace vexo::ai::providers {

namespace {

constexpr const char* kOpenAiLog = "vexo_ai::providers::openai";

// Visible ASCII, blanks and tabs: anything else could end the header line or is refused on the wire.
bool openai_header_value_ok(std::string_view value) {
  // Read as unsigned so that bytes of 128 and above compare as large values and fail the upper
  // bound. A line feed (10) and DEL (127) fail too, while an empty value passes.
  for (const unsigned char c : value) {
    if (c != '\t' && (c < 32 || c > 126)) return false;
  }
  return true;
}

// Owns the sender: reports the rate limits first, then feeds the body to the event-stream reader.
class OpenAiBodyConsumer final : public ReaderBodyConsumer<openai::SseReader> {
 public:
  OpenAiBodyConsumer(StreamSender sender, const SecretRedactor& redact)
      : ReaderBodyConsumer(std::move(sender), redact), redact_(redact) {}

 private:
  void on_head(const net::HttpResponseHead& head) override {
    if (auto limits = openai::read_rate_limits(head)) send(StreamEvent::rate_limit_event(std::move(*limits)));
  }
  void adjust(StreamEvent& event) override { redact_.apply(event); }

  // Held by value: the redactor in stream is a local, and the transfer thread still uses this one
  // after stream has returned.
  SecretRedactor redact_;
};

}  // namespace

OpenAiProvider::OpenAiProvider(std::string api_key, std::string model)
    : api_key_(std::move(api_key)), model_(std::move(model)), base_url_(kOpenAiDefaultBaseUrl) {}

OpenAiProvider OpenAiProvider::with_base_url(std::string api_key, std::string model, std::string base_url) {
  OpenAiProvider provider(std::move(api_key), std::move(model));
  provider.base_url_ = std::move(base_url);
  return provider;
}

std::expected<StreamReceiver, ProviderError> OpenAiProvider::stream(const ChatRequest& request, std::stop_token stop) {
  // A key or bot id that cannot travel as a header value would break the request line apart; refuse it.
  if (!openai_header_value_ok(api_key_)) {
    // The text names the problem but does not quote the key, since it travels on to the caller.
    return std::unexpected(ProviderError::request("the API key contains characters that cannot be sent in a header"));
  }
  if (bot_id_ && !openai_header_value_ok(*bot_id_)) {
    return std::unexpected(ProviderError::request("the bot id contains characters that cannot be sent in a header"));
  }

  // A model named in the request wins over the provider's default.
  const std::string& model = request.model.empty() ? model_ : request.model;
  auto body = openai::build_chat_completion_body(request, model);
  if (body.skipped_orphans > 0) {
    VLOG_DEBUG(kOpenAiLog, "cleaned orphaned tool_calls from history", {{"skipped_orphans", body.skipped_orphans}});
  }
  VLOG_INFO(kOpenAiLog, "sending OpenAI request",
            {{"model", model}, {"messages", body.message_count}, {"tools", request.tools.size()}});
  net::HttpRequest http;
  http.method = "POST";
  http.url = base_url_ + "/chat/completions";
  http.body = openai::write_body(body.value);
  VLOG_DEBUG(kOpenAiLog, "OpenAI request body", {{"body", http.body}});

  // With an empty key the header is left out altogether instead of being sent with a bare "Bearer
  // ".
  if (!api_key_.empty()) http.headers.push_back({"Authorization", "Bearer " + api_key_});
  if (bot_id_) http.headers.push_back({"x-bot-id", *bot_id_});
  // An unusable lane is dropped and the request still goes out, unlike a bad key or bot id, which
  // refuses it above.
  if (lane_ && openai_header_value_ok(*lane_)) http.headers.push_back({"x-lane", *lane_});
  http.headers.push_back({"Content-Type", "application/json"});

  // A service may quote the credentials it refuses; they are masked wherever its words travel on.
  const SecretRedactor redact(bot_id_ ? std::vector<std::string>{api_key_, *bot_id_}
                                      : std::vector<std::string>{api_key_});
  auto [sender, receiver] = stream_channel();
  auto consumer = std::make_unique<OpenAiBodyConsumer>(std::move(sender), redact);
  // http is moved away here, so the log entry below puts the URL together again. The stop token is
  // copied along and can still end the transfer after this function has returned.
  auto started = start_body_stream(std::move(http), std::move(consumer), stop);
  if (!started) return std::unexpected(ProviderError::request(redact(started.error().message)));
  if (const auto* refused = std::get_if<BodyRefused>(&*started)) {
    // Masked once, before the text reaches both the log and map_http_error. If the refusal's body
    // broke off half-way it is empty by now, leaving the status as the main evidence.
    const std::string text = redact(net::body_text(refused->head, refused->body));
    VLOG_WARN(
        kOpenAiLog, "provider HTTP error",
        {{"status", refused->head.status}, {"body", text}, {"url", base_url_ + "/chat/completions"}, {"model", model}});
    return std::unexpected(openai::map_http_error(refused->head.status, text));
  }
  return std::move(receiver);
}

}  // namespace vexo::ai::providers
