#include "ai/providers/anthropic.hpp"

#include <charconv>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <variant>

#include "ai/providers/anthropic_request.hpp"
#include "ai/providers/anthropic_stream.hpp"
#include "ai/providers/body_stream.hpp"
#include "ai/providers/secret_redaction.hpp"
#include "common/log.hpp"
#include "net/http_client.hpp"

namespace vexo::ai::providers {

namespace {

constexpr std::string_view kAnthropicLogTarget = "vexo_ai::providers::anthropic";
constexpr std::string_view kAnthropicVersion = "2023-06-01";
// An error answer is read for its message only; a runaway body is cut here rather than held whole.
constexpr std::size_t kAnthropicMaxErrorBody = 1 << 20;

// Bytes that would end or split a header line; a key holding one could smuggle headers into the request.
bool anthropic_header_value_ok(std::string_view value) {
  for (const char ch : value) {
    const auto c = static_cast<unsigned char>(ch);
    if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
  }
  return true;
}

bool anthropic_visible_ascii(std::string_view value) {
  for (const char ch : value) {
    const auto c = static_cast<unsigned char>(ch);
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
  }
  return true;
}

std::string_view anthropic_strip_plus(std::string_view text) {
  if (text.size() > 1 && text.front() == '+' && text[1] != '+' && text[1] != '-') text.remove_prefix(1);
  return text;
}

std::optional<std::uint64_t> anthropic_parse_count(const std::optional<std::string>& header) {
  if (!header || !anthropic_visible_ascii(*header)) return std::nullopt;
  const std::string_view digits = anthropic_strip_plus(*header);
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc() || end != digits.data() + digits.size() || digits.empty()) return std::nullopt;
  return value;
}

std::optional<double> anthropic_parse_seconds(const std::optional<std::string>& header) {
  if (!header || !anthropic_visible_ascii(*header)) return std::nullopt;
  const std::string_view number = anthropic_strip_plus(*header);
  double value = 0;
  const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (ec != std::errc() || end != number.data() + number.size() || number.empty()) return std::nullopt;
  return value;
}

std::optional<RateLimitInfo> anthropic_rate_limit(const net::HttpResponseHead& head) {
  RateLimitInfo info;
  info.requests_remaining = anthropic_parse_count(head.header("anthropic-ratelimit-requests-remaining"));
  info.tokens_remaining = anthropic_parse_count(head.header("anthropic-ratelimit-tokens-remaining"));
  if (!info.requests_remaining && !info.tokens_remaining) return std::nullopt;
  info.requests_reset = anthropic_parse_seconds(head.header("anthropic-ratelimit-requests-reset"));
  return info;
}

ProviderError anthropic_status_error(int status, const std::string& body) {
  if (status == 429) return ProviderError::rate_limit();
  if (status == 401) return ProviderError::auth(body);
  const bool overflow = (body.find("context") != std::string::npos && body.find("exceeded") != std::string::npos) ||
                        body.find("prompt is too long") != std::string::npos;
  if (overflow) return ProviderError::context_overflow();
  return ProviderError::api(std::to_string(status), body, status >= 500);
}

// The client's text, with the words the retry policy looks for when a timeout is the cause.
std::string anthropic_describe(const net::HttpError& error) {
  if (error.kind == net::HttpError::Kind::IdleTimeout) return "idle timeout: " + error.message;
  return error.message;
}

// Owns the stream's sender on the transfer thread: the rate limits go first, then the decoded body.
class AnthropicBodyConsumer final : public BodyConsumer {
 public:
  AnthropicBodyConsumer(StreamSender sender, SecretRedactor redact)
      : sender_(std::move(sender)),
        redact_(std::move(redact)),
        decoder_(
            [this](StreamEvent event) {
              redact_.apply(event);
              sender_.send(std::move(event), stop_);
            },
            redact_) {}

  std::stop_token abandoned() const override { return sender_.receiver_gone_token(); }
  void on_accepted(const net::HttpResponseHead& head, std::stop_token stop) override {
    stop_ = std::move(stop);
    // The channel is new and empty, so this first send never waits.
    if (auto limits = anthropic_rate_limit(head))
      sender_.send(StreamEvent::rate_limit_event(std::move(*limits)), stop_);
  }
  bool on_bytes(std::string_view bytes) override {
    // Nobody reads any more: stop the transfer instead of decoding a body nobody wants.
    if (sender_.receiver_gone()) return false;
    return decoder_.feed(bytes);
  }
  void on_end(const net::HttpError* error) override {
    if (error == nullptr) {
      decoder_.finish();
    } else if (!stop_.stop_requested() && !sender_.receiver_gone()) {
      decoder_.fail(redact_(anthropic_describe(*error)));
    }
  }

 private:
  StreamSender sender_;  // declared first so the channel closes after everything else is gone
  SecretRedactor redact_;
  std::stop_token stop_;
  anthropic::StreamDecoder decoder_;
};

}  // namespace

AnthropicProvider::AnthropicProvider(std::string api_key, std::string model, AnthropicEndpoint endpoint)
    : api_key_(std::move(api_key)), model_(std::move(model)), endpoint_([&] {
        while (endpoint.base_url.ends_with('/')) endpoint.base_url.pop_back();
        return std::move(endpoint);
      }()) {}

std::expected<StreamReceiver, ProviderError> AnthropicProvider::stream(const ChatRequest& request,
                                                                       std::stop_token stop) {
  anthropic::RequestBody body = anthropic::build_request_body(request, model_);

  net::HttpRequest http;
  http.method = "POST";
  http.url = endpoint_.base_url + "/v1/messages";
  http.headers = {{"x-api-key", api_key_},
                  {"anthropic-version", std::string(kAnthropicVersion)},
                  {"content-type", "application/json"}};
  http.body = std::move(body.json);
  http.connect_timeout = endpoint_.connect_timeout;
  http.idle_timeout = endpoint_.idle_timeout;

  VLOG_INFO(kAnthropicLogTarget, "sending Anthropic request",
            {{"model", body.model}, {"messages", body.message_count}, {"tools", request.tools.size()}});

  // Never echo the key: the error says what is wrong with it, not what it is.
  if (!anthropic_header_value_ok(api_key_)) {
    return std::unexpected(ProviderError::request("the API key contains a character not allowed in an HTTP header"));
  }

  // A service may quote the key it refuses; it is masked wherever the service's words travel on.
  const SecretRedactor redact({api_key_});
  auto [sender, receiver] = stream_channel();
  auto started = start_body_stream(std::move(http), std::make_unique<AnthropicBodyConsumer>(std::move(sender), redact),
                                   stop, kAnthropicMaxErrorBody);
  if (!started) return std::unexpected(ProviderError::request(redact(anthropic_describe(started.error()))));
  if (const auto* refused = std::get_if<BodyRefused>(&*started)) {
    // An error answer whose body could not be read is judged by its status alone.
    return std::unexpected(anthropic_status_error(refused->head.status, redact(refused->body)));
  }
  return std::move(receiver);
}

}  // namespace vexo::ai::providers
