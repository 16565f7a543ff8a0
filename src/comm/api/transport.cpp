/*
 * Splits URLs into origins, decides whether a token may travel to them, and runs single HTTP
 * exchanges with bounded bodies. token_refusal builds on origin_of, so both judge the same scheme
 * and host. exchange collects head and body through two callbacks, where the status in the head
 * picks the size limit before body bytes are counted. status_failure then turns an unsuccessful
 * exchange into one line of text.
 */
#include "comm/api/transport.hpp"

#include "net/body_text.hpp"
#include "net/http_status.hpp"

namespace vexo::comm::api {

namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    // Only ASCII letters change, whatever the locale; other bytes pass through as they are.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool is_loopback(const std::string& host) { return host == "localhost" || host == "[::1]" || host.starts_with("127."); }

}  // namespace

std::optional<Origin> origin_of(std::string_view url) {
  const auto separator = url.find("://");
  if (separator == std::string_view::npos) return std::nullopt;
  Origin out;
  out.scheme = lower(url.substr(0, separator));
  if (out.scheme != "http" && out.scheme != "https") return std::nullopt;
  std::string_view authority = url.substr(separator + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  std::string_view host = authority;
  std::string_view port;
  // An IPv6 address has colons of its own, so the port is looked for only after the bracket:
  // "[::1]:8080" gives host "[::1]" and port "8080".
  if (authority.starts_with('[')) {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = authority.substr(0, close + 1);
    if (close + 1 < authority.size() && authority[close + 1] == ':') port = authority.substr(close + 2);
  } else if (const auto colon = authority.rfind(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  if (host.empty()) return std::nullopt;
  out.host = lower(host);
  // Filling in the default makes an https URL without a port equal to the same one with ":443".
  out.port = port.empty() ? (out.scheme == "https" ? "443" : "80") : std::string(port);
  return out;
}

std::optional<std::string> token_refusal(std::string_view url) {
  const auto origin = origin_of(url);
  if (!origin) return "not an http(s) URL: " + std::string(url);
  if (origin->scheme == "http" && !is_loopback(origin->host)) {
    return "refusing to send credentials over plain http to " + origin->host;
  }
  return std::nullopt;
}

std::optional<std::string> token_text_refusal(std::string_view token) {
  if (token.find_first_of("\r\n") != std::string_view::npos) return "the token contains a line break";
  return std::nullopt;
}

std::expected<Exchange, std::string> exchange(const net::HttpRequest& request, std::size_t success_limit) {
  Exchange answer;
  bool head_seen = false;
  bool stopped_on_purpose = false;
  // Starts at the 2xx limit; on_head lowers it when the status turns out to be an error.
  std::size_t limit = success_limit;
  const auto on_head = [&](const net::HttpResponseHead& head) {
    head_seen = true;
    answer.head = head;
    if (!answer.success()) limit = kErrorBodyLimit;
    return true;
  };
  const auto on_chunk = [&](std::string_view chunk) {
    // A chunk that would pass the limit ends the read. A 2xx body keeps only the earlier chunks
    // and is flagged; an error body is filled up to the limit: with 60000 bytes held and 10000
    // arriving, 5536 more are taken to reach 65536.
    if (answer.body.size() + chunk.size() <= limit) {
      answer.body.append(chunk);
      return true;
    }
    stopped_on_purpose = true;
    if (answer.success()) {
      answer.over_limit = true;
    } else {
      answer.body.append(chunk.substr(0, limit - answer.body.size()));
    }
    return false;
  };
  auto streamed = net::stream(request, on_head, on_chunk);
  if (!streamed) {
    if (!head_seen) return std::unexpected(streamed.error().message);
    // A stop asked for by on_chunk is no broken body, so it must not be recorded as a read error.
    if (!stopped_on_purpose) answer.read_error = streamed.error().message;
  }
  return answer;
}

std::string status_failure(const Exchange& answer) {
  // A body that broke off counts as unreadable: the message then ends with the colon and the blank.
  const std::string text = answer.read_error ? "" : net::body_text(answer.head, answer.body);
  return "Corvanet returned " + net::status_text(answer.head.status) + ": " + text;
}

}  // namespace vexo::comm::api
