/*
 * Runs an HTTP exchange on the calling thread through libcurl's multi interface, so that a stop
 * request or an idle limit can interrupt the wait. stream() sets up the handle and drives a loop
 * in which libcurl calls back into the header and body functions. These share a Transfer on
 * stream()'s stack, which records the head, the time of the last byte and why a transfer was cut
 * short. After the loop those flags are examined in a fixed order to choose the error. fetch()
 * adds collecting the body under a size limit.
 */
#include "net/http_client.hpp"

#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <memory>

#include "net/curl_api.hpp"

namespace vexo::net {

namespace {

using Clock = std::chrono::steady_clock;

// libcurl's functions; stream() has made sure they are loaded before anything here runs.
const CurlApi& curl() { return *curl_api(); }

std::string_view trim_http(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  // Line ends are stripped here because libcurl passes a header line with its CRLF still attached.
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

// State shared with libcurl's callbacks during one transfer.
struct Transfer {
  const HeadHandler* on_head = nullptr;
  const ChunkHandler* on_chunk = nullptr;
  CURL* easy = nullptr;
  HttpResponseHead head;
  bool head_delivered = false;
  bool aborted = false;
  bool following_redirects = false;
  // Set only together with open_checked_socket, which dereferences it without a check.
  const std::function<bool(const tcp::IpAddress&)>* refuse_address = nullptr;
  bool address_refused = false;
  // Starts at construction, so waiting for the first byte counts against the idle limit too.
  Clock::time_point last_byte = Clock::now();

  // Called from the header callback, the body callback and the end of stream(); the flag lets only
  // the first call reach the handler. Returns false only when the handler refuses the head.
  bool deliver_head() {
    if (head_delivered) return true;
    head_delivered = true;
    long status = 0;
    curl().easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    head.status = static_cast<int>(status);
    // fetch() passes no handler, and calling an empty std::function would throw.
    if (*on_head && !(*on_head)(head)) {
      aborted = true;
      return false;
    }
    return true;
  }
};

// libcurl calls this for each complete header line. A return value other than size * count makes
// it abort the transfer, which is how a refused head ends the exchange.
size_t on_header_line(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::string_view line(data, size * count);
  t->last_byte = Clock::now();
  if (line.starts_with("HTTP/")) {
    t->head.headers.clear();  // a new response (after a redirect or 100 Continue) starts over
  } else if (line == "\r\n" || line == "\n") {
    // The head is complete: hand it over now, so a caller learns the status before any body byte arrives.
    long status = 0;
    curl().easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status);
    // With redirects followed, a 302 is skipped in favour of the response it leads to; otherwise
    // it is final. A followed 3xx that turns out to be the last response is delivered by the body
    // callback or at the end of stream().
    const bool interim = status < 200 || (t->following_redirects && status >= 300 && status < 400);
    if (!interim && !t->deliver_head()) return 0;
  } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
    // Splitting at the first colon keeps later ones in the value: "X-Time: 10:30" gives "10:30".
    t->head.headers.push_back(
        {std::string(trim_http(line.substr(0, colon))), std::string(trim_http(line.substr(colon + 1)))});
  }
  return size * count;
}

size_t on_body_bytes(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  t->last_byte = Clock::now();
  if (!t->deliver_head()) return 0;
  if (!(*t->on_chunk)(std::string_view(data, size * count))) {
    // The 0 makes libcurl end the transfer with a write error; the flag lets stream() report
    // Aborted instead.
    t->aborted = true;
    return 0;
  }
  // A consumer that blocked (a full channel) is no sign of an idle peer: restart the idle clock.
  t->last_byte = Clock::now();
  return size * count;
}

// The address curl is about to connect to, as a plain value; nothing for a family other than IPv4/IPv6.
std::optional<tcp::IpAddress> address_of(const curl_sockaddr& address) {
  tcp::IpAddress ip;
  if (address.family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(&address.addr);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&in->sin_addr);
    std::copy(bytes, bytes + 4, ip.bytes.begin());
    return ip;
  }
  if (address.family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&address.addr);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&in6->sin6_addr);
    ip.v6 = true;
    std::copy(bytes, bytes + 16, ip.bytes.begin());
    return ip;
  }
  return std::nullopt;
}

// Opens the socket of one connection attempt, unless the caller's check refuses its address.
curl_socket_t open_checked_socket(void* user, curlsocktype, curl_sockaddr* address) {
  auto* t = static_cast<Transfer*>(user);
  const auto ip = address_of(*address);
  // An address of another family cannot be shown to the check, so it counts as refused.
  if (!ip || (*t->refuse_address)(*ip)) {
    // libcurl may go on to the host's next address, so this flag alone does not mean that the call
    // failed.
    t->address_refused = true;
    return CURL_SOCKET_BAD;
  }
  return ::socket(address->family, address->socktype, address->protocol);
}

struct EasyDeleter {
  void operator()(CURL* c) const { curl().easy_cleanup(c); }
};
struct MultiDeleter {
  void operator()(CURLM* m) const { curl().multi_cleanup(m); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl().slist_free_all(l); }
};

HttpError error_for(CURLcode code, const char* detail) {
  HttpError e;
  // libcurl does not fill the error buffer for every failure; an empty one falls back on the
  // generic text of the code.
  e.message = detail[0] != '\0' ? detail : curl().easy_strerror(code);
  switch (code) {
    case CURLE_COULDNT_CONNECT:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      e.kind = HttpError::Kind::Connect;
      break;
    // libcurl uses this code for both the connect limit and the total limit. The idle limit is
    // measured in stream() and has its own kind.
    case CURLE_OPERATION_TIMEDOUT:
      e.kind = HttpError::Kind::Timeout;
      break;
    default:
      e.kind = HttpError::Kind::Other;
      break;
  }
  return e;
}

}  // namespace

bool ascii_iequals(std::string_view a, std::string_view b) {
  // The size test comes first because std::equal reads as many characters of b as a has. The casts
  // are needed because tolower is undefined for negative char values.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::optional<std::string> find_header(const std::vector<HttpHeader>& headers, std::string_view name) {
  for (const auto& header : headers) {
    if (ascii_iequals(header.name, name)) return header.value;
  }
  return std::nullopt;
}

std::optional<std::string> HttpResponseHead::header(std::string_view name) const { return find_header(headers, name); }

std::expected<HttpResponseHead, HttpError> stream(const HttpRequest& request, const HeadHandler& on_head,
                                                  const ChunkHandler& on_chunk, std::stop_token stop) {
  // Has to precede the first use of curl(), which dereferences the table unchecked.
  if (!curl_api()) return std::unexpected(HttpError{HttpError::Kind::Other, "libcurl is not installed"});
  std::unique_ptr<CURL, EasyDeleter> easy(curl().easy_init());
  std::unique_ptr<CURLM, MultiDeleter> multi(curl().multi_init());
  if (!easy || !multi) return std::unexpected(HttpError{HttpError::Kind::Other, "failed to initialise HTTP client"});

  Transfer transfer;
  transfer.on_head = &on_head;
  transfer.on_chunk = &on_chunk;
  transfer.easy = easy.get();
  transfer.following_redirects = request.follow_redirects;
  char error_buffer[CURL_ERROR_SIZE] = {0};

  std::unique_ptr<curl_slist, SlistDeleter> resolve;
  // slist_append returns the list's head, so ownership is released for the call and taken back
  // from its result.
  for (const auto& entry : request.resolve) resolve.reset(curl().slist_append(resolve.release(), entry.c_str()));

  std::unique_ptr<curl_slist, SlistDeleter> headers;
  for (const auto& h : request.headers) {
    // libcurl reads "Name:" as an order to leave that header out; "Name;" is its form for sending
    // one with an empty value.
    const std::string line = h.value.empty() ? h.name + ";" : h.name + ": " + h.value;
    headers.reset(curl().slist_append(headers.release(), line.c_str()));
  }
  // libcurl would otherwise add "Expect: 100-continue" to larger bodies and wait for the server.
  headers.reset(curl().slist_append(headers.release(), "Expect:"));
  // Nor may an empty body go out labelled as a form: a request without a body has no content type.
  if (request.body.empty() && !find_header(request.headers, "Content-Type")) {
    headers.reset(curl().slist_append(headers.release(), "Content-Type:"));
  }

  CURL* c = easy.get();
  curl().easy_setopt(c, CURLOPT_URL, request.url.c_str());
  curl().easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  curl().easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  // CUSTOMREQUEST changes only the method word; these options make libcurl send a body. POST, PUT
  // and PATCH come here with an empty body too, so that they announce a length of 0.
  if (!request.body.empty() || request.method == "POST" || request.method == "PUT" || request.method == "PATCH") {
    // libcurl does not copy these bytes, so request.body must stay unchanged during the call. The
    // explicit size lets it contain zero bytes.
    curl().easy_setopt(c, CURLOPT_POSTFIELDS, request.body.data());
    curl().easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  }
  // Otherwise libcurl would wait for the body that a HEAD answer announces but does not send.
  if (request.method == "HEAD") curl().easy_setopt(c, CURLOPT_NOBODY, 1L);
  curl().easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect_timeout.count()));
  if (request.total_timeout)
    curl().easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(request.total_timeout->count()));
  curl().easy_setopt(c, CURLOPT_FOLLOWLOCATION, request.follow_redirects ? 1L : 0L);
  curl().easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
  curl().easy_setopt(c, CURLOPT_PROTOCOLS_STR, request.protocols.c_str());
  curl().easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR,
                     request.https_redirects_only ? "https" : request.protocols.c_str());
  if (resolve) curl().easy_setopt(c, CURLOPT_RESOLVE, resolve.get());
  if (request.refuse_address) {
    transfer.refuse_address = &request.refuse_address;
    curl().easy_setopt(c, CURLOPT_OPENSOCKETFUNCTION, open_checked_socket);
    curl().easy_setopt(c, CURLOPT_OPENSOCKETDATA, &transfer);
    curl().easy_setopt(c, CURLOPT_PROXY, "");
  }
  curl().easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl().easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");  // gzip/deflate/br as libcurl supports, decoded for us
  curl().easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header_line);
  curl().easy_setopt(c, CURLOPT_HEADERDATA, &transfer);
  curl().easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body_bytes);
  curl().easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
  curl().easy_setopt(c, CURLOPT_ERRORBUFFER, error_buffer);

  curl().multi_add_handle(multi.get(), c);
  // A stop request wakes the poll below at once instead of at its next timeout.
  CURLM* multi_handle = multi.get();
  // Declared after multi and so destroyed before it; the destructor waits for a running callback,
  // which therefore still finds a valid handle.
  std::stop_callback wake(stop, [multi_handle] { curl().multi_wakeup(multi_handle); });

  int running = 1;
  CURLcode result = CURLE_OK;
  bool idle_timed_out = false;
  while (running > 0) {
    if (stop.stop_requested()) break;
    const CURLMcode mc = curl().multi_perform(multi_handle, &running);
    if (mc != CURLM_OK) {
      // This return bypasses the common removal below, so the handle is detached here before its
      // owners free it.
      curl().multi_remove_handle(multi_handle, c);
      return std::unexpected(HttpError{HttpError::Kind::Other, curl().multi_strerror(mc)});
    }
    if (running == 0) break;
    // Judged after multi_perform, so that bytes already waiting on the socket restart the clock
    // first.
    const auto idle_for = Clock::now() - transfer.last_byte;
    if (idle_for >= request.idle_timeout) {
      idle_timed_out = true;
      break;
    }
    const auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(request.idle_timeout - idle_for);
    // The added 1 makes up for the cast rounding down: 250.4 ms left gives a wait of 251, not 250.
    // The upper bound makes the loop look again at least once a second.
    const int wait_ms = static_cast<int>(std::clamp<std::int64_t>(remaining.count() + 1, 1, 1000));
    curl().multi_poll(multi_handle, nullptr, 0, wait_ms, nullptr);
  }
  int queued = 0;
  // The transfer's own result arrives as a message. After an early exit from the loop there may be
  // none and result stays CURLE_OK, which is why the flags are tested before it.
  while (CURLMsg* msg = curl().multi_info_read(multi_handle, &queued)) {
    if (msg->msg == CURLMSG_DONE) result = msg->data.result;
  }
  curl().multi_remove_handle(multi_handle, c);

  // A stop that arrives after the transfer has finished is ignored, since running is 0 by then.
  if (stop.stop_requested() && running > 0) {
    return std::unexpected(HttpError{HttpError::Kind::Cancelled, "request cancelled"});
  }
  if (idle_timed_out) {
    return std::unexpected(HttpError{HttpError::Kind::IdleTimeout,
                                     "no data received for " + std::to_string(request.idle_timeout.count()) + " ms"});
  }
  if (transfer.aborted) return std::unexpected(HttpError{HttpError::Kind::Aborted, "request aborted by the reader"});
  // Both conditions are needed: a host may have one refused address and still be reached through
  // another.
  if (result != CURLE_OK && transfer.address_refused) {
    return std::unexpected(HttpError{HttpError::Kind::AddressRefused, "connection to a refused address"});
  }
  if (result != CURLE_OK) return std::unexpected(error_for(result, error_buffer));
  // Reached with the head undelivered when it was passed over and no body followed, as with a 304
  // while redirects are followed.
  if (!transfer.deliver_head())
    return std::unexpected(HttpError{HttpError::Kind::Aborted, "request aborted by the reader"});
  return transfer.head;
}

std::expected<HttpResponse, HttpError> fetch(const HttpRequest& request, std::stop_token stop, std::size_t max_body) {
  HttpResponse response;
  bool too_large = false;
  auto head = stream(
      request, nullptr,
      [&](std::string_view chunk) {
        // With max_body 10 and 8 bytes held, a chunk of 2 still fits, while one of 3 ends the
        // transfer without being appended.
        if (response.body.size() + chunk.size() > max_body) {
          too_large = true;
          return false;
        }
        response.body.append(chunk);
        return true;
      },
      std::move(stop));
  if (!head) {
    // stream() reports the callback's refusal as Aborted; the flag turns it into the real reason.
    if (too_large) {
      return std::unexpected(
          HttpError{HttpError::Kind::TooLarge, "response body exceeds " + std::to_string(max_body) + " bytes"});
    }
    return std::unexpected(head.error());
  }
  response.head = std::move(*head);
  return response;
}

}  // namespace vexo::net
