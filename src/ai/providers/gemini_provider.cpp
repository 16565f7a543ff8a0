#include "ai/providers/gemini_provider.hpp"

#include <memory>
#include <utility>
#include <variant>
#include <vector>

#include "ai/providers/body_stream.hpp"
#include "ai/providers/gemini_request.hpp"
#include "ai/providers/gemini_stream.hpp"
#include "common/log.hpp"
#include "common/text.hpp"
#include "common/web_text.hpp"
#include "net/http_client.hpp"

namespace vexo::ai::providers::gemini {

namespace {

constexpr const char* kGeminiProviderTarget = "vexo_ai::providers::gemini";
// An error body is only shown and logged; more than this is not kept.
constexpr std::size_t kGeminiMaxErrorBody = 1024 * 1024;

// Keeps the API key out of every text that leaves the call: a quoted request URL loses its query, and any
// other appearance of the key (as given or escaped) is masked.
struct GeminiRedactor {
  std::string url;
  std::string url_without_query;
  std::vector<std::string> secrets;

  std::string operator()(std::string text) const {
    common::text::replace_all(text, url, url_without_query);
    for (const auto& secret : secrets) common::text::replace_all(text, secret, "[redacted]");
    return text;
  }
};

// The message of a JSON error body ({"error": {"message": "..."}}), else the whole body.
std::string gemini_error_message(const std::string& body) {
  const auto parsed = nlohmann::json::parse(body, nullptr, false);
  if (parsed.is_object()) {
    const auto error = parsed.find("error");
    if (error != parsed.end() && error->is_object()) {
      const auto message = error->find("message");
      if (message != error->end() && message->is_string()) return message->get<std::string>();
    }
  }
  return body;
}

ProviderError gemini_status_error(int status, const std::string& body) {
  std::string message = gemini_error_message(body);
  if (status == 401 || status == 403) return ProviderError::auth(std::move(message));
  if (status == 429) return ProviderError::rate_limit();
  if (message.find("context") != std::string::npos && message.find("exceeded") != std::string::npos) {
    return ProviderError::context_overflow();
  }
  return ProviderError::api(std::to_string(status), std::move(message), status >= 500);
}

// Owns the stream's sender on the transfer thread and decodes the body into it.
class GeminiBodyConsumer final : public BodyConsumer {
 public:
  GeminiBodyConsumer(StreamSender sender, GeminiRedactor redact, std::string call_id_prefix)
      : sender_(std::move(sender)),
        redact_(std::move(redact)),
        decoder_([this](StreamEvent event) { sender_.send(std::move(event), stop_); }, std::move(call_id_prefix)) {}

  // Nobody reads the rest of a body that nobody wants, and a stalled body does not hold the thread.
  std::stop_token abandoned() const override { return sender_.receiver_gone_token(); }
  void on_accepted(const net::HttpResponseHead&, std::stop_token stop) override { stop_ = std::move(stop); }
  bool on_bytes(std::string_view bytes) override { return decoder_.feed(bytes) && !sender_.receiver_gone(); }
  void on_end(const net::HttpError* error) override {
    if (error == nullptr) {
      decoder_.finish();
    } else if (!stop_.stop_requested() && !sender_.receiver_gone()) {
      decoder_.fail(redact_(error->message));
    }
  }

 private:
  StreamSender sender_;
  GeminiRedactor redact_;
  std::stop_token stop_;
  StreamDecoder decoder_;
};

}  // namespace

GeminiProvider::GeminiProvider(std::string api_key, std::string model, GeminiOptions options)
    : api_key_(std::move(api_key)), model_(std::move(model)), options_(std::move(options)) {}

std::expected<StreamReceiver, ProviderError> GeminiProvider::stream(const ChatRequest& request, std::stop_token stop) {
  const std::string& model = request.model.empty() ? model_ : request.model;
  const nlohmann::json body = build_request_body(request);

  net::HttpRequest http;
  http.method = "POST";
  std::string base = options_.base_url;
  while (base.ends_with('/')) base.pop_back();
  const std::string url_without_query =
      base + "/v1beta/models/" + common::percent_encode(model) + ":streamGenerateContent";
  const std::string encoded_key = common::percent_encode(api_key_);
  http.url = url_without_query + "?key=" + encoded_key + "&alt=sse";
  http.headers = {{"Content-Type", "application/json"}};
  http.body = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  http.connect_timeout = options_.connect_timeout;
  http.idle_timeout = options_.idle_timeout;

  GeminiRedactor redact{http.url, url_without_query, {}};
  if (!api_key_.empty()) redact.secrets = {api_key_, encoded_key};

  VLOG_INFO(kGeminiProviderTarget, "sending Gemini request",
            {{"model", model},
             {"contents", static_cast<std::uint64_t>(body.at("contents").size())},
             {"tools", static_cast<std::uint64_t>(request.tools.size())}});

  auto [sender, receiver] = stream_channel();
  // The id prefix is drawn here: the secure generator keeps per-thread state that a short-lived transfer
  // thread would only set up to tear down again.
  auto consumer = std::make_unique<GeminiBodyConsumer>(std::move(sender), redact, new_call_id_prefix());
  auto started = start_body_stream(std::move(http), std::move(consumer), stop, kGeminiMaxErrorBody);
  if (!started) {
    if (stop.stop_requested()) return std::unexpected(ProviderError::request("request cancelled"));
    return std::unexpected(ProviderError::request(redact(started.error().message)));
  }
  if (const auto* refused = std::get_if<BodyRefused>(&*started)) {
    const int status = refused->head.status;
    const std::string text = redact(common::text::to_utf8_lossy(refused->body));
    VLOG_WARN(kGeminiProviderTarget, "Gemini HTTP error", {{"status", status}, {"body", text}});
    return std::unexpected(gemini_status_error(status, text));
  }
  return std::move(receiver);
}

}  // namespace vexo::ai::providers::gemini
