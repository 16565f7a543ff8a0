#include "ai/providers/gemini_provider.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "ai/providers/gemini_request.hpp"
#include "ai/providers/gemini_stream.hpp"
#include "common/log.hpp"
#include "common/oneshot.hpp"
#include "common/text.hpp"
#include "net/http_client.hpp"

namespace vexo::ai::providers::gemini {

namespace {

constexpr const char* kGeminiProviderTarget = "vexo_ai::providers::gemini";
// An error body is only shown and logged; more than this is not kept.
constexpr std::size_t kGeminiMaxErrorBody = 1024 * 1024;

using GeminiOutcome = std::expected<StreamReceiver, ProviderError>;

// Everything but the unreserved characters is escaped, so a model name or key cannot change the path or
// add query parameters.
std::string gemini_percent_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char ch : text) {
    const auto byte = static_cast<unsigned char>(ch);
    if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') || ch == '-' ||
        ch == '.' || ch == '_' || ch == '~') {
      out += ch;
    } else {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0x0F];
    }
  }
  return out;
}

void gemini_replace_all(std::string& text, std::string_view from, std::string_view to) {
  if (from.empty()) return;
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// Keeps the API key out of every text that leaves the call: a quoted request URL loses its query, and any
// other appearance of the key (as given or escaped) is masked.
struct GeminiRedactor {
  std::string url;
  std::string url_without_query;
  std::vector<std::string> secrets;

  std::string operator()(std::string text) const {
    gemini_replace_all(text, url, url_without_query);
    for (const auto& secret : secrets) gemini_replace_all(text, secret, "[redacted]");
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

// One call on its own thread: sends the request, reports the head's outcome to the waiting caller, then
// (on success) reads the body into the stream.
void gemini_run_call(net::HttpRequest http, GeminiRedactor redact, std::string call_id_prefix, std::stop_token stop,
                     common::OneShot<GeminiOutcome>::Sender outcome) {
  bool head_seen = false;
  int status = 0;
  std::string error_body;
  std::optional<StreamSender> sender;
  std::optional<StreamDecoder> decoder;
  // The transfer stops when the caller cancels or, once streaming, when the receiver is dropped: nobody
  // reads the rest of a body that nobody wants, and a stalled body does not hold the thread.
  std::stop_source transfer_stop;
  const std::stop_callback on_cancel(stop, [&transfer_stop] { transfer_stop.request_stop(); });
  std::optional<std::stop_callback<std::function<void()>>> on_receiver_gone;

  const net::HeadHandler on_head = [&](const net::HttpResponseHead& head) {
    head_seen = true;
    status = head.status;
    if (status < 200 || status > 299) return true;  // the error body is read below
    auto [tx, rx] = stream_channel();
    if (!outcome.send(std::move(rx))) return false;  // the caller gave up
    sender.emplace(std::move(tx));
    on_receiver_gone.emplace(sender->receiver_gone_token(), [&transfer_stop] { transfer_stop.request_stop(); });
    decoder.emplace([&](StreamEvent event) { sender->send(std::move(event), stop); }, std::move(call_id_prefix));
    return true;
  };
  const net::ChunkHandler on_chunk = [&](std::string_view chunk) {
    if (!decoder) {
      error_body.append(chunk.substr(0, kGeminiMaxErrorBody - error_body.size()));
      return error_body.size() < kGeminiMaxErrorBody;
    }
    return decoder->feed(chunk) && !sender->receiver_gone();
  };
  const auto result = net::stream(http, on_head, on_chunk, transfer_stop.get_token());

  if (decoder) {
    if (result) {
      decoder->finish();
    } else if (!transfer_stop.stop_requested() && !sender->receiver_gone()) {
      decoder->fail(redact(result.error().message));
    }
    return;
  }
  if (!head_seen) {
    outcome.send(std::unexpected(ProviderError::request(redact(result ? "no response" : result.error().message))));
    return;
  }
  if (status >= 200 && status <= 299) return;  // the caller is gone
  const bool body_read = result || error_body.size() >= kGeminiMaxErrorBody;
  const std::string body = redact(body_read ? common::text::to_utf8_lossy(error_body) : std::string());
  VLOG_WARN(kGeminiProviderTarget, "Gemini HTTP error", {{"status", status}, {"body", body}});
  outcome.send(std::unexpected(gemini_status_error(status, body)));
}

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
      base + "/v1beta/models/" + gemini_percent_encode(model) + ":streamGenerateContent";
  const std::string encoded_key = gemini_percent_encode(api_key_);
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

  auto [outcome_tx, outcome_rx] = common::OneShot<GeminiOutcome>::make();
  try {
    // The id prefix is drawn here: the secure generator keeps per-thread state that a short-lived reader
    // thread would only set up to tear down again.
    std::thread(gemini_run_call, std::move(http), std::move(redact), new_call_id_prefix(), stop, std::move(outcome_tx))
        .detach();
  } catch (const std::system_error& error) {
    return std::unexpected(ProviderError::request(std::string("cannot start the stream reader: ") + error.what()));
  }

  auto outcome = outcome_rx.receive(stop);
  if (outcome) return std::move(*outcome);
  if (outcome.error() == common::RecvError::Stopped) {
    return std::unexpected(ProviderError::request("request cancelled"));
  }
  return std::unexpected(ProviderError::request("request ended without a response"));
}

}  // namespace vexo::ai::providers::gemini
