/*
 * Requests are read and answers built here for the chat handlers. A body passes a content-type
 * check and then the JSON parser, while a query is split into pairs whose numeric ones go on to
 * parse_pagination. Refusals of an unreadable body are ready-made plain-text answers, whereas
 * handler results go through to_answer, which picks the JSON success or error form.
 */
#include "server/handlers/chats_request.hpp"

#include <nlohmann/json.hpp>

#include "server/api_error.hpp"
#include "server/pagination.hpp"

namespace vexo::server::handlers::chats {

namespace {

constexpr std::string_view kChatsPlainText = "text/plain; charset=utf-8";

middleware::Answer chats_plain_answer(int status, std::string body) {
  return middleware::Answer{status, std::string(kChatsPlainText), {}, std::move(body)};
}

// Touches ASCII letters only and ignores the locale; other bytes pass through unchanged.
char chats_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Trims spaces and tabs at both ends by narrowing the view, then copies just what remains.
std::string chats_lower_trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  std::string out;
  out.reserve(text.size());
  for (const char c : text) out += chats_lower(c);
  return out;
}

// Splits a form-encoded query into decoded pairs and hands each to visit(key, raw pair) until it fails.
template <class Visit>
std::expected<void, std::string> chats_each_pair(std::string_view raw_query, Visit visit) {
  while (!raw_query.empty()) {
    const std::size_t amp = raw_query.find('&');
    // Without a further '&' the position is npos, and substr then takes the whole rest.
    const std::string_view pair = raw_query.substr(0, amp);
    raw_query = amp == std::string_view::npos ? std::string_view() : raw_query.substr(amp + 1);
    // Skips the gaps left by doubled or trailing separators, as in "q=a&&limit=5&".
    if (pair.empty()) continue;
    const std::size_t eq = pair.find('=');
    // Decoded before comparison, so an escaped key such as "chat%5Fid" still matches chat_id.
    const std::string key = form_decode(pair.substr(0, eq));
    // Only the first '=' splits: "q=a=b" has the value "a=b", and a bare "q" has an empty one.
    const std::string_view raw_value = eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
    if (auto done = visit(key, pair, raw_value); !done) return done;
  }
  return {};
}

// A text key of a query record: taken once, decoded.
std::expected<void, std::string> chats_take_text(std::optional<std::string>& slot, const std::string& key,
                                                 std::string_view raw_value) {
  // Tests whether the key was seen, not whether its value had text, so a repeat after an empty
  // value is refused too.
  if (slot) return std::unexpected("duplicate field `" + key + "`");
  slot = form_decode(raw_value);
  return {};
}

}  // namespace

bool is_json_content_type(std::optional<std::string_view> content_type) {
  if (!content_type) return false;
  // Cuts the parameters off before trimming, so "Application/JSON ; charset=utf-8" becomes
  // "application/json".
  const std::string media = chats_lower_trimmed(content_type->substr(0, content_type->find(';')));
  const std::size_t slash = media.find('/');
  if (slash == std::string::npos || media.substr(0, slash) != "application") return false;
  // A view into media, which must outlive it.
  const std::string_view subtype = std::string_view(media).substr(slash + 1);
  // The suffix "+json" has five characters, so the length test demands something before it:
  // "application/+json" is refused, "application/a+json" accepted.
  return subtype == "json" || (subtype.size() > 5 && subtype.ends_with("+json"));
}

std::expected<common::json_record::Value, middleware::Answer> read_json_body(const RequestBody& body) {
  // Checked before parsing, so valid JSON sent without a JSON content type still gets 415.
  if (!is_json_content_type(body.content_type)) {
    return std::unexpected(
        chats_plain_answer(415, "Unsupported request body: the Content-Type must be application/json"));
  }
  auto value = common::json_record::parse(body.bytes);
  if (!value) return std::unexpected(chats_plain_answer(400, "Malformed JSON in the request body: " + value.error()));
  // Moves the parsed tree out of the local result instead of copying it.
  return std::move(*value);
}

middleware::Answer body_shape_rejection(std::string_view reason) {
  return chats_plain_answer(422, "The request body does not fit: " + std::string(reason));
}

middleware::Answer query_rejection_answer(std::string_view reason) {
  const ApiResponse rejection = query_rejection(reason);
  return middleware::Answer{rejection.status, rejection.content_type, {}, rejection.body};
}

std::optional<std::string> string_member(const common::json_record::Value& value, std::string_view name) {
  using Kind = common::json_record::Value::Kind;
  if (value.kind != Kind::Object) return std::nullopt;
  // Walks backwards so that the last of repeated keys is met first. The test happens before the
  // decrement, so an empty object ends the loop without the unsigned index being used.
  for (std::size_t i = value.keys.size(); i-- > 0;) {
    if (value.keys[i].text != name) continue;
    // The last occurrence decides alone: {"role": "user", "role": 1} gives nothing rather than
    // falling back to "user".
    if (value.items[i].kind != Kind::String) return std::nullopt;
    return value.items[i].text;
  }
  return std::nullopt;
}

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
                                    // Keeps the raw pair, since parse_pagination expects query
                                    // text; repeated limits are all passed on and left to its
                                    // judgement.
                                    numbers += pair;
                                  }
                                  return {};
                                });
  if (!walked) return std::unexpected(walked.error());
  auto page = parse_pagination(numbers);
  if (!page) return std::unexpected(page.error());
  // The numbers come from the page even when neither key was sent, so the defaults in SearchQuery
  // are overwritten here.
  return SearchQuery{q.value_or(std::string()), std::move(chat_id), page->limit, page->offset};
}

std::expected<std::int64_t, std::string> parse_companion_limit(std::string_view raw_query) {
  std::string limits;
  auto walked = chats_each_pair(
      raw_query,
      [&](const std::string& key, std::string_view pair, std::string_view) -> std::expected<void, std::string> {
        if (key != "limit") return {};
        if (!limits.empty()) limits += '&';
        limits += pair;
        return {};
      });
  if (!walked) return std::unexpected(walked.error());
  // Tests the collected pairs, not the value: "limit=" is non-empty text and goes on to
  // parse_pagination.
  if (limits.empty()) return 20;
  auto page = parse_pagination(limits);
  if (!page) return std::unexpected(page.error());
  return page->limit;
}

middleware::Answer json_answer(const nlohmann::json& value) {
  // An indent of -1 keeps the output on one line. The replace handler matters because dump throws
  // on invalid UTF-8 by default.
  return middleware::Answer{
      200, "application/json", {}, value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)};
}

middleware::Answer error_answer(const common::AppError& error) {
  const ApiResponse response = error_response(error);
  return middleware::Answer{response.status, response.content_type, {}, response.body};
}

middleware::Answer to_answer(const std::expected<nlohmann::json, common::AppError>& outcome) {
  return outcome ? json_answer(*outcome) : error_answer(outcome.error());
}

}  // namespace vexo::server::handlers::chats
