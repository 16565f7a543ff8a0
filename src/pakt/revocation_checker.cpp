/*
 * Answers whether an app key is revoked from a cached list while that is fresh, and otherwise
 * fetches the list anew. Only a list that was fetched and parsed replaces the cache, so after a
 * failure the next call asks the cloud again. No lock is held during the fetch, so callers that
 * find the cache stale together each send a request.
 */
#include "pakt/revocation_checker.hpp"

#include <vector>

#include "common/json_record.hpp"
#include "common/log.hpp"
#include "net/http_client.hpp"

namespace vexo::pakt {
namespace {

constexpr const char* kRevocationLogTarget = "vexo_pakt::signing";

struct RevocationList {
  std::vector<std::string> revoked;
};

const common::json_record::Reader<RevocationList>& list_reader() {
  namespace jr = common::json_record;
  static const auto reader =
      jr::record<RevocationList>("RevocationList", {jr::field("revoked", &RevocationList::revoked).or_default()});
  return reader;
}

}  // namespace

RevocationChecker::RevocationChecker(std::string base_url, std::chrono::seconds ttl, common::Clock& clock)
    : base_url_(std::move(base_url)), ttl_(ttl), clock_(clock) {}

std::expected<bool, PaktError> RevocationChecker::is_revoked(const std::string& app_key) {
  {
    std::shared_lock lock(mutex_);
    // An age equal to the lifetime is already stale: with 3600 seconds, a list 3599 seconds old is
    // used and one 3600 seconds old is fetched again.
    if (cached_ && clock_.steady_now() - cached_->fetched < ttl_) return cached_->keys.contains(app_key);
  }
  net::HttpRequest request;
  request.url = base_url_ + "/api/v1/apps/revocations";
  auto response = net::fetch(request);
  if (!response) {
    VLOG_WARN(kRevocationLogTarget, "revocation check failed", {{"error", response.error().message}});
    return false;
  }
  if (response->head.status < 200 || response->head.status > 299) {
    VLOG_WARN(kRevocationLogTarget, "revocation check failed", {{"status", response->head.status}});
    return false;
  }
  auto list = common::json_record::read(response->body, list_reader());
  if (!list) return std::unexpected(PaktError::signing("parse revocations: " + list.error()));
  Cached fresh{std::unordered_set<std::string>(list->revoked.begin(), list->revoked.end()), clock_.steady_now()};
  // The answer is taken before fresh is moved into the cache, after which its contents can't be
  // relied on.
  const bool revoked = fresh.keys.contains(app_key);
  {
    std::unique_lock lock(mutex_);
    cached_ = std::move(fresh);
  }
  return revoked;
}

}  // namespace vexo::pakt
