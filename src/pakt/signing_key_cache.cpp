/*
 * Serves the package signing key from memory and fetches it again over HTTP once it is too old.
 * get_key answers from the cache under a shared lock and otherwise hands over to refresh, which
 * checks the URL, fetches, decodes and only then stores the key under an exclusive lock. Because
 * storing comes last, a failure at an earlier step leaves the previous entry in place.
 */
#include "pakt/signing_key_cache.hpp"

#include "common/base64.hpp"
#include "common/json_record.hpp"
#include "common/log.hpp"
#include "net/http_client.hpp"

namespace vexo::pakt {
namespace {

constexpr const char* kKeyLogTarget = "vexo_pakt::signing";

struct SigningKeyResponse {
  std::string public_key;
};

const common::json_record::Reader<SigningKeyResponse>& response_reader() {
  namespace jr = common::json_record;
  static const auto reader =
      jr::record<SigningKeyResponse>("SigningKeyResponse", {jr::field("public_key", &SigningKeyResponse::public_key)});
  return reader;
}

std::string lower_ascii(std::string text) {
  for (auto& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// The host of an absolute http URL: the authority without user information and port.
std::string url_host(std::string_view rest) {
  // Cutting at the first "/", "?" or "#" comes first, so an "@" or ":" in the path or query cannot
  // be taken for part of the authority. For "user@localhost:8080/x" the steps leave
  // "user@localhost:8080", then "localhost:8080", then "localhost".
  const auto end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, end);
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  // An IPv6 literal contains colons itself, so it is cut after "]" rather than at the first ":".
  // The brackets stay, which is why the caller compares with "[::1]".
  if (authority.starts_with('[')) {
    const auto close = authority.find(']');
    return std::string(authority.substr(0, close == std::string_view::npos ? authority.size() : close + 1));
  }
  return std::string(authority.substr(0, authority.find(':')));
}

}  // namespace

bool is_https_or_loopback(const std::string& url) {
  const std::string lowered = lower_ascii(url);
  if (lowered.starts_with("https://")) return true;
  if (!lowered.starts_with("http://")) return false;
  const std::string host = url_host(std::string_view(lowered).substr(7));
  if (host == "localhost" || host == "[::1]") return true;
  // 127.0.0.0/8 written as a dotted quad
  if (!host.starts_with("127.")) return false;
  // Digits and exactly three dots are required, so a DNS name that merely begins with "127." is
  // refused, as is a short form such as "127.1".
  int dots = 0;
  for (char c : host) {
    if (c == '.') {
      ++dots;
    } else if (c < '0' || c > '9') {
      return false;
    }
  }
  return dots == 3;
}

SigningKeyCache::SigningKeyCache(std::string base_url, std::chrono::seconds ttl, common::Clock& clock)
    : base_url_(std::move(base_url)), ttl_(ttl), clock_(clock) {}

std::expected<ed25519::PublicKey, PaktError> SigningKeyCache::get_key() {
  {
    std::shared_lock lock(mutex_);
    // The comparison is strict: with the default lifetime a key aged 86,399 s is served and one
    // aged 86,400 s is fetched again. The block ends before refresh() because that takes the same
    // mutex exclusively, and a shared lock still held here would deadlock. Callers that find the
    // key expired together may each fetch it.
    if (cached_ && clock_.steady_now() - cached_->fetched < ttl_) return cached_->key;
  }
  return refresh();
}

std::expected<ed25519::PublicKey, PaktError> SigningKeyCache::refresh() {
  // The path is appended as it stands, so base_url_ should not end in "/".
  const std::string url = base_url_ + "/api/v1/apps/signing-key";
  if (!is_https_or_loopback(url)) return std::unexpected(PaktError::signing("fetch signing key: https required"));
  net::HttpRequest request;
  request.url = url;
  auto response = net::fetch(request);
  if (!response) return std::unexpected(PaktError::signing("fetch signing key: " + response.error().message));

  auto body = common::json_record::read(response->body, response_reader());
  if (!body) return std::unexpected(PaktError::signing("parse signing key: " + body.error()));
  auto bytes = common::base64::decode(body->public_key);
  if (!bytes) return std::unexpected(PaktError::signing("decode key: " + bytes.error()));
  if (bytes->size() != 32) return std::unexpected(PaktError::signing("invalid key length"));
  auto key = ed25519::public_key_from_bytes(*bytes);
  if (!key) return std::unexpected(PaktError::signing("invalid key: " + key.error()));

  {
    std::unique_lock lock(mutex_);
    cached_ = Cached{*key, clock_.steady_now()};
  }
  VLOG_INFO(kKeyLogTarget, "refreshed signing key");
  return *key;
}

}  // namespace vexo::pakt
