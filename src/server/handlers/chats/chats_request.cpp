/*
 * Query strings are walked pair by pair and sorted into typed values. Text keys are decoded on the
 * spot, while number pairs are collected undecoded into a small query string that parse_pagination
 * then checks. The first failure ends the walk and its reason becomes the result.
 */
#include "server/handlers/chats/chats_request.hpp"

#include "server/http/pagination.hpp"

namespace vexo::server::handlers::chats {

namespace {

// Hands each pair of a form-encoded query to visit(key, raw pair, raw value) until it fails.
template <class Visit>
std::expected<void, std::string> chats_each_pair(std::string_view raw_query, Visit visit) {
  for (const auto& [key, pair, raw_value] : split_query(raw_query)) {
    if (auto done = visit(key, pair, raw_value); !done) return done;
  }
  return {};
}

// A text key of a query record: taken once, decoded.
std::expected<void, std::string> chats_take_text(std::optional<std::string>& slot, const std::string& key,
                                                 std::string_view raw_value) {
  // Even an empty value fills the slot, so "q=&q=a" is refused as a duplicate.
  if (slot) return std::unexpected("duplicate field `" + key + "`");
  slot = form_decode(raw_value);
  return {};
}

}  // namespace

std::expected<SearchQuery, std::string> parse_search_query(std::string_view raw_query) {
  std::optional<std::string> q;
  std::optional<std::string> chat_id;
  std::string numbers;  // the limit and offset pairs, read by the pagination reader
  auto walked = chats_each_pair(raw_query,
                                [&](const std::string& key, std::string_view pair,
                                    std::string_view raw_value) -> std::expected<void, std::string> {
                                  if (key == "q") return chats_take_text(q, key, raw_value);
                                  if (key == "chat_id") return chats_take_text(chat_id, key, raw_value);
                                  if (key == "limit" || key == "offset") {
                                    if (!numbers.empty()) numbers += '&';
                                    // Copied raw because parse_pagination takes a query string:
                                    // "q=a&limit=5&offset=10" leaves "limit=5&offset=10".
                                    numbers += pair;
                                  }
                                  // Unknown keys are skipped without an error.
                                  return {};
                                });
  if (!walked) return std::unexpected(walked.error());
  auto page = parse_pagination(numbers);
  if (!page) return std::unexpected(page.error());
  // An absent q collapses to empty text, but chat_id stays optional so the caller can tell absent
  // from empty.
  return SearchQuery{q.value_or(std::string()), std::move(chat_id), page->limit, page->offset};
}

std::expected<std::int64_t, std::string> parse_companion_limit(std::string_view raw_query) {
  std::string limits;
  auto walked = chats_each_pair(
      raw_query,
      [&](const std::string& key, std::string_view pair, std::string_view) -> std::expected<void, std::string> {
        // Dropping other keys here means that a malformed offset cannot make this route fail.
        if (key != "limit") return {};
        if (!limits.empty()) limits += '&';
        limits += pair;
        return {};
      });
  if (!walked) return std::unexpected(walked.error());
  // Answered before parse_pagination runs, so its own default for a missing limit never applies
  // here.
  if (limits.empty()) return 20;
  auto page = parse_pagination(limits);
  if (!page) return std::unexpected(page.error());
  return page->limit;
}

}  // namespace vexo::server::handlers::chats
