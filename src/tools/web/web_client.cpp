/*
 * Sends a request and follows its redirects, with one net::stream call per hop. The request is
 * taken by value and rewritten in place, so its URL, method, headers and body carry the state from
 * one hop to the next. Each hop ends in an error, a final answer or a rewritten request for the
 * next round. The client itself keeps only its options, which send does not change.
 */
#include "tools/web/web_client.hpp"

#include <algorithm>
#include <utility>

#include "common/charset.hpp"
#include "net/url.hpp"

namespace vexo::tools::web_tool {

namespace {

using Clock = std::chrono::steady_clock;

// Other 3xx codes, such as 304, go back to the caller as final answers.
bool is_redirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool has_header(const std::vector<net::HttpHeader>& headers, std::string_view name) {
  return net::find_header(headers, name).has_value();
}

// Removes every header with one of these names, ignoring ASCII case.
void remove_headers(std::vector<net::HttpHeader>& headers, std::initializer_list<std::string_view> names) {
  std::erase_if(headers, [&](const net::HttpHeader& header) {
    return std::any_of(names.begin(), names.end(),
                       [&](std::string_view name) { return net::ascii_iequals(header.name, name); });
  });
}

// Accepts tab and 0x20 to 0x7E; empty text passes. The cast stops bytes from 0x80 up from being
// negative where char is signed.
bool visible_text(std::string_view value) {
  return std::all_of(value.begin(), value.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte == '\t' || (byte >= 0x20 && byte < 0x7F);
  });
}

// The scheme counts too, so going from https to http on the same host is a change. A URL that does
// not parse gives false, which makes the caller strip the credentials.
bool same_authority(std::string_view a, std::string_view b) {
  const auto left = net::parse_url(a);
  const auto right = net::parse_url(b);
  return left && right && left->scheme == right->scheme && net::ascii_iequals(left->authority, right->authority);
}

// One exchange without following redirects; the body is kept only for a final answer.
struct Hop {
  net::HttpResponseHead head;
  std::string body;
};

}  // namespace

std::string WebResponse::text() const { return common::charset::decode_body(body, content_type); }

WebClient::WebClient(WebClientOptions options) : options_(std::move(options)) {}

bool WebClient::refuses_url(std::string_view url) const { return is_refused_url(url, options_.refuse_address); }

std::expected<WebResponse, WebError> WebClient::send(WebRequest request, std::stop_token stop) const {
  // Fixed once before the loop, so a chain of slow redirects shares one time limit instead of
  // getting a new one per hop.
  const auto deadline = Clock::now() + options_.timeout;
  if (!has_header(request.headers, "User-Agent")) request.headers.push_back({"User-Agent", std::string(kUserAgent)});

  for (int redirects = 0;; ++redirects) {
    // Tested inside the loop so that redirect targets are checked as well as the first URL.
    if (refuses_url(request.url)) return std::unexpected(WebError{WebError::Kind::Refused, "private address"});
    const auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // The cast cuts off fractions, so less than one millisecond left already counts as timed out.
    if (remaining.count() <= 0) return std::unexpected(WebError{WebError::Kind::Request, "operation timed out"});

    net::HttpRequest http;
    http.method = request.method;
    http.url = request.url;
    http.headers = request.headers;
    if (request.body) http.body = *request.body;
    http.connect_timeout = remaining;
    http.idle_timeout = remaining;
    http.total_timeout = remaining;
    http.refuse_address = options_.refuse_address;
    http.resolve = options_.resolve;

    Hop hop;
    bool head_seen = false;
    bool too_large = false;
    auto head = net::stream(
        http,
        [&](const net::HttpResponseHead& received) {
          head_seen = true;
          hop.head = received;
          return true;
        },
        [&](std::string_view chunk) {
          if (is_redirect(hop.head.status)) return true;  // a redirect's own body is never shown
          // Checked before appending, so the kept body never exceeds the limit: with a limit of 10
          // and 8 bytes held, a chunk of 2 fits and a chunk of 3 stops the transfer.
          if (hop.body.size() + chunk.size() > options_.max_body) {
            too_large = true;
            return false;
          }
          hop.body.append(chunk);
          return true;
        },
        stop);
    if (!head) {
      if (head.error().kind == net::HttpError::Kind::AddressRefused) {
        return std::unexpected(WebError{WebError::Kind::Refused, head.error().message});
      }
      // Must come before the general case, which would report the transport's message instead of
      // the size limit.
      if (too_large) {
        return std::unexpected(WebError{
            WebError::Kind::Body, "response body is larger than " + std::to_string(options_.max_body) + " bytes"});
      }
      return std::unexpected(
          WebError{head_seen ? WebError::Kind::Body : WebError::Kind::Request, head.error().message});
    }
    hop.head = std::move(*head);

    const auto location = hop.head.header("Location");
    // A redirect status without a Location is final as well; its body is empty because the chunks
    // were dropped above.
    if (!is_redirect(hop.head.status) || !location) {
      WebResponse response;
      response.status = hop.head.status;
      const auto content_type = hop.head.header("Content-Type").value_or("");
      if (visible_text(content_type)) response.content_type = content_type;
      response.body = std::move(hop.body);
      return response;
    }
    // The counter holds the redirects already followed, so ten are followed and the eleventh
    // fails, after at most eleven requests.
    if (redirects == kMaxRedirects) {
      return std::unexpected(
          WebError{WebError::Kind::Request, "too many redirects (more than " + std::to_string(kMaxRedirects) + ")"});
    }
    // A relative Location is resolved against the current hop's URL, not the one the caller gave.
    auto next = net::resolve_url(request.url, *location);
    if (!next) return std::unexpected(WebError{WebError::Kind::Request, "redirect to an invalid location"});

    const int status = hop.head.status;
    // 307 and 308 keep method and body, and so does a PUT answered with 301 or 302.
    const bool to_get = (status == 303 && request.method != "HEAD" && request.method != "GET") ||
                        ((status == 301 || status == 302) && request.method == "POST");
    if (to_get) {
      request.method = "GET";
      request.body.reset();
      remove_headers(request.headers, {"Content-Type", "Content-Length", "Content-Encoding"});
    }
    // Needs the old URL, so it runs before the assignment below. Removed headers stay gone, even
    // if a later redirect leads back to the first host.
    if (!same_authority(request.url, *next)) remove_headers(request.headers, {"Authorization", "Cookie"});
    request.url = std::move(*next);
  }
}

}  // namespace vexo::tools::web_tool
