/*
 * Answers one HTTP call of the web tool: the input is checked and turned into a request for the
 * WebClient, and the response or error becomes one ToolResult. http_resource is the entry; it
 * needs a string url and asks the client's refusal rule before anything is sent, then hands over
 * to sanitize or fetch. fetch takes method, headers and body from the input, while sanitize sends
 * a default request and returns one chunk of visible text. Nothing is kept between calls, so a
 * long text is paged by repeating the request with another offset, counted in bytes by fetch and
 * in chunks by sanitize.
 */
#include "tools/web/http_resource.hpp"

#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "common/text.hpp"
#include "tools/web/page_text.hpp"

namespace vexo::tools::web_tool {

namespace {

constexpr std::string_view kEmDash = " \u2014 Status: ";
// Compared after upper-casing, so an entry must be in upper case to match.
constexpr std::array<std::string_view, 6> kMethods{"GET", "PUT", "POST", "HEAD", "PATCH", "DELETE"};

// A member that counts only as a JSON non-negative integer.
std::optional<std::uint64_t> whole_number(const nlohmann::json& input, const char* key) {
  const auto found = input.find(key);
  // A missing key, a string or a float such as 3.0 gives nullopt, and the callers then fall back
  // through value_or.
  if (found == input.end() || !found->is_number_integer()) return std::nullopt;
  if (found->is_number_unsigned()) return found->get<std::uint64_t>();
  const auto value = found->get<std::int64_t>();
  // Negative values must go before the cast, where -1 would become 18446744073709551615.
  if (value < 0) return std::nullopt;
  return static_cast<std::uint64_t>(value);
}

std::string ascii_upper(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c); });
  return text;
}

bool valid_header_name(std::string_view name) {
  static constexpr std::string_view kSeparators = "()<>@,;:\\\"/[]?={} \t";
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte > 0x20 && byte < 0x7F && kSeparators.find(c) == std::string_view::npos;
  });
}

// CR and LF lie below 0x20 and are refused, so a value cannot end its header line and start
// another. Tab and bytes from 0x80 up pass, and so does an empty value.
bool valid_header_value(std::string_view value) {
  return std::all_of(value.begin(), value.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte == '\t' || (byte >= 0x20 && byte != 0x7F);
  });
}

ToolResult failure(const WebError& error, std::string_view body_prefix) {
  switch (error.kind) {
    case WebError::Kind::Refused:
      return ToolResult::error(std::string(kSsrfRefusal));
    case WebError::Kind::Body:
      return ToolResult::error(std::string(body_prefix) + error.message);
    case WebError::Kind::Request:
      break;
  }
  return ToolResult::error("HTTP request failed: " + error.message);
}

// The window of a large body: from offset (at most the length) for 20,000 bytes, both edges moved back to
// the start of a character they would cut.
std::string window_of(std::string_view body, std::uint64_t offset) {
  const std::size_t length = body.size();
  // The minimum is taken in 64 bits before the cast. An offset at or past the end gives an empty
  // window, such as bytes 60000-60000 of 60000.
  std::size_t start = static_cast<std::size_t>(std::min<std::uint64_t>(offset, length));
  while (start > 0 && start < length && (static_cast<unsigned char>(body[start]) & 0xC0) == 0x80) --start;
  // Passing the reported end as the next offset continues without gap or overlap while the body
  // stays the same, since end already lies at a character start.
  std::size_t end = std::min(start + kWindowBytes, length);
  while (end > start && end < length && (static_cast<unsigned char>(body[end]) & 0xC0) == 0x80) --end;
  return "[Showing bytes " + std::to_string(start) + "-" + std::to_string(end) + " of " + std::to_string(length) +
         "]\n" + std::string(body.substr(start, end - start));
}

ToolResult sanitize(const WebClient& client, const nlohmann::json& input, const std::string& url,
                    std::stop_token stop) {
  WebRequest request;
  request.url = url;
  auto response = client.send(std::move(request), std::move(stop));
  if (!response) return failure(response.error(), "Failed to read response body: ");
  const std::string text = html_to_text(response->text());
  const auto requested = whole_number(input, "chunk_size").value_or(0);
  const std::size_t size = requested > 0 ? static_cast<std::size_t>(requested) : kDefaultChunkSize;
  const auto chunks = chunk_text(text, size);
  std::string head = "HTTP " + url + std::string(kEmDash) + std::to_string(response->status);
  // This must come before the index is computed: chunks.size() - 1 would wrap around for an empty
  // list.
  if (chunks.empty()) return ToolResult::ok(head + "\n\n(no visible text)");
  // The offset counts chunks from zero but is shown from one: with 3 chunks, offset 1 shows "Chunk
  // 2/3", and offset 9 is held at the last, "Chunk 3/3".
  const std::size_t index =
      static_cast<std::size_t>(std::min<std::uint64_t>(whole_number(input, "offset").value_or(0), chunks.size() - 1));
  return ToolResult::ok(head + "\nChunk " + std::to_string(index + 1) + "/" + std::to_string(chunks.size()) + " (" +
                        std::to_string(size) + " chars each)\n\n" + chunks[index]);
}

ToolResult fetch(const WebClient& client, const nlohmann::json& input, const std::string& url, std::stop_token stop) {
  const auto method_member = input.find("method");
  // A missing or non-string method means GET. The upper-cased form is the one checked, sent and
  // reported.
  const std::string method = ascii_upper(
      method_member != input.end() && method_member->is_string() ? method_member->get<std::string>() : "GET");
  if (std::find(kMethods.begin(), kMethods.end(), method) == kMethods.end()) {
    return ToolResult::error("Unsupported HTTP method: " + method);
  }
  WebRequest request;
  request.method = method;
  request.url = url;
  if (const auto headers = input.find("headers"); headers != input.end() && headers->is_object()) {
    for (const auto& [name, value] : headers->items()) {
      // A header that is not a string or fails the checks is left out without an error; the others
      // are still sent.
      if (!value.is_string()) continue;
      const auto& text = value.get_ref<const std::string&>();
      if (valid_header_name(name) && valid_header_value(text)) request.headers.push_back({name, text});
    }
  }
  if (const auto body = input.find("body"); body != input.end() && body->is_string())
    request.body = body->get<std::string>();

  auto response = client.send(std::move(request), std::move(stop));
  if (!response) return failure(response.error(), "Failed to read response body: ");
  const std::string body = response->text();
  std::string text;
  // The limit applies to the raw body, before tags are stripped. A larger body is shown with its
  // markup, so that offsets count bytes of the body itself; for a smaller one the offset has no
  // effect.
  if (body.size() <= kWholeBodyLimit) {
    text = response->content_type.find("html") != std::string::npos ? strip_html(body) : body;
  } else {
    text = window_of(body, whole_number(input, "offset").value_or(0));
  }
  return ToolResult::ok("HTTP " + method + " " + url + std::string(kEmDash) + std::to_string(response->status) +
                        "\n\n" + text);
}

}  // namespace

ToolResult http_resource(const WebClient& client, const nlohmann::json& input, std::stop_token stop) {
  const auto url_member = input.is_object() ? input.find("url") : input.end();
  // For an input that is not an object, url_member is only a placeholder, and the first test stops
  // before it is read.
  if (!input.is_object() || url_member == input.end() || !url_member->is_string()) {
    return ToolResult::error("url is required for HTTP requests");
  }
  const std::string url = url_member->get<std::string>();
  if (client.refuses_url(url)) return ToolResult::error(std::string(kSsrfRefusal));
  const auto action = input.find("action");
  // Any other action, or none, runs fetch.
  if (action != input.end() && action->is_string() && action->get_ref<const std::string&>() == "sanitize") {
    return sanitize(client, input, url, std::move(stop));
  }
  return fetch(client, input, url, std::move(stop));
}

}  // namespace vexo::tools::web_tool
