/*
 * Serves the embedded web UI. serve_spa cuts the request target down to a key, looks it up in an
 * AssetTable and falls back to a page shell when nothing matches; asset_response then picks the
 * headers from the key it is handed, which for a fallback is the shell's. The table sorts its
 * files once, at construction, so lookups can use binary search, while a file's bytes are inflated
 * on its first lookup and shared afterwards.
 */
#include "server/http/spa.hpp"

#include <algorithm>
#include <array>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "common/base64.hpp"
#include "common/log.hpp"
#include "server/http/router.hpp"

namespace vexo::server::spa {

namespace {

constexpr std::string_view kSpaLogTarget = "vexo_server::spa";
constexpr std::string_view kSpaImmutablePrefix = "_app/immutable/";

// The size must match the rows: missing rows would become pairs of empty strings, and a key ending
// in a dot would then match one and get an empty type.
constexpr std::array<std::pair<std::string_view, std::string_view>, 23> kSpaContentTypes{{
    {"js", "application/javascript; charset=utf-8"},
    {"mjs", "application/javascript; charset=utf-8"},
    {"css", "text/css; charset=utf-8"},
    {"html", "text/html; charset=utf-8"},
    {"json", "application/json"},
    {"map", "application/json"},
    {"txt", "text/plain; charset=utf-8"},
    {"xml", "application/xml"},
    {"svg", "image/svg+xml"},
    {"png", "image/png"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"gif", "image/gif"},
    {"webp", "image/webp"},
    {"ico", "image/x-icon"},
    {"woff", "font/woff"},
    {"woff2", "font/woff2"},
    {"ttf", "font/ttf"},
    {"mp3", "audio/mpeg"},
    {"wav", "audio/wav"},
    {"ogg", "audio/ogg"},
    {"wasm", "application/wasm"},
    {"webmanifest", "application/manifest+json"},
}};

bool spa_is_shell(std::string_view key) { return key == "200.html" || key == "index.html"; }

// The texts of the inline scripts (those without a src attribute) of an HTML page, as written in it.
std::vector<std::string_view> spa_inline_scripts(std::string_view html) {
  std::vector<std::string_view> scripts;
  std::size_t at = 0;
  while ((at = html.find("<script", at)) != std::string_view::npos) {
    const std::size_t tag_end = html.find('>', at);
    if (tag_end == std::string_view::npos) break;
    const std::size_t close = html.find("</script>", tag_end);
    if (close == std::string_view::npos) break;
    const std::string_view tag = html.substr(at, tag_end - at);
    // The text runs from just after the tag to just before its closing tag, whitespace included.
    // For a bare tag at 0 around a(), tag_end is 7 and close is 11, so the 3 characters from 8 are
    // taken.
    if (tag.find(" src=") == std::string_view::npos) scripts.push_back(html.substr(tag_end + 1, close - tag_end - 1));
    at = close;
  }
  return scripts;
}

std::string spa_normalise_key(std::string_view key) {
  std::string out(key);
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

}  // namespace

// std::once_flag can be neither copied nor moved, so slots are created in place and get their file
// pointer after sorting. Empty bytes after `once` has completed mean that inflating failed.
struct AssetTable::Slot {
  const common::embedded::File* file = nullptr;
  std::once_flag once;
  std::optional<std::string> bytes;  // set once under `once`, read-only afterwards
  common::digest::Sha256 digest{};
};

AssetTable::AssetTable(std::span<const common::embedded::File> files)
    : count_(files.size()), slots_(std::make_unique<Slot[]>(files.size())) {
  std::vector<const common::embedded::File*> sorted;
  sorted.reserve(files.size());
  for (const auto& file : files) sorted.push_back(&file);
  std::sort(sorted.begin(), sorted.end(), [](const auto* a, const auto* b) { return a->name < b->name; });
  for (std::size_t i = 0; i < sorted.size(); ++i) slots_[i].file = sorted[i];
}

// Defined here because unique_ptr needs the complete Slot type to delete the array.
AssetTable::~AssetTable() = default;

std::size_t AssetTable::size() const { return count_; }

std::optional<Asset> AssetTable::lookup(std::string_view key) const {
  const std::string wanted = spa_normalise_key(key);
  Slot* const begin = slots_.get();
  Slot* const end = begin + count_;
  // lower_bound gives the first name not less than the wanted one: asking for b among a and c
  // lands on c, hence the equality test below.
  Slot* const found =
      std::lower_bound(begin, end, wanted, [](const Slot& slot, const std::string& k) { return slot.file->name < k; });
  if (found == end || found->file->name != wanted) return std::nullopt;

  // Concurrent first callers wait here until one of them has filled the slot. A failed inflate
  // also counts as done, so it is logged once and later lookups return nothing without another
  // try.
  std::call_once(found->once, [found] {
    found->bytes = common::embedded::read(std::span(found->file, 1), found->file->name);
    if (!found->bytes) {
      VLOG_ERROR(kSpaLogTarget, "embedded web UI file does not inflate", {{"file", std::string(found->file->name)}});
      return;
    }
    found->digest = common::digest::sha256(*found->bytes);
  });
  if (!found->bytes) return std::nullopt;
  return Asset{*found->bytes, found->digest};
}

const AssetTable& embedded_assets() {
  static const AssetTable table(web_ui_files());
  return table;
}

std::string_view content_type_for(std::string_view key) {
  const auto dot = key.rfind('.');
  const std::string_view extension = dot == std::string_view::npos ? key : key.substr(dot + 1);
  for (const auto& [ext, type] : kSpaContentTypes) {
    if (ext == extension) return type;
  }
  return "application/octet-stream";
}

std::string_view cache_control_for(std::string_view key) {
  if (key.starts_with(kSpaImmutablePrefix)) return "public, max-age=31536000, immutable";
  if (spa_is_shell(key)) return "no-cache";
  return "public, max-age=3600";
}

std::string shell_policy(std::string_view shell, std::string_view host) {
  std::string scripts = "'self'";
  for (const std::string_view script : spa_inline_scripts(shell)) {
    // The browser hashes the script's exact text and compares, so the shell has to be sent
    // unchanged. The policy takes base64 of the raw digest bytes, not hex.
    const auto digest = common::digest::sha256(script);
    scripts +=
        " 'sha256-" + common::base64::encode({reinterpret_cast<const char*>(digest.data()), digest.size()}) + "'";
  }
  // Some engines do not count the page's own WebSocket as 'self', so it is named.
  std::string connections = "'self'";
  if (!host.empty()) connections += " ws://" + std::string(host);
  return "default-src 'self'; script-src " + scripts +
         "; style-src 'self'; img-src 'self' data: https:; media-src 'none'; object-src 'none'; connect-src " +
         connections + "; base-uri 'none'; frame-ancestors 'none'";
}

middleware::Answer asset_response(std::string_view key, const Asset& asset, std::string_view host) {
  middleware::Answer answer;
  answer.status = 200;
  answer.content_type = std::string(content_type_for(key));
  answer.headers.push_back({"Cache-Control", std::string(cache_control_for(key))});
  if (spa_is_shell(key)) answer.headers.push_back({"Content-Security-Policy", shell_policy(asset.contents, host)});
  answer.body = std::string(asset.contents);
  return answer;
}

middleware::Answer serve_spa(std::string_view target, const AssetTable& table, std::string_view host) {
  // The query plays no part in the lookup: /app.js?v=2 asks for app.js, and a plain / leaves an
  // empty key.
  std::string_view key = split_target(target).path;
  while (key.starts_with('/')) key.remove_prefix(1);

  if (const auto asset = table.lookup(key)) return asset_response(key, *asset, host);
  for (const std::string_view shell : {std::string_view("index.html"), std::string_view("200.html")}) {
    // Passing the shell's own key means that a missing file under the immutable prefix is answered
    // as HTML with no-cache, not as something to cache for a year.
    if (const auto asset = table.lookup(shell)) return asset_response(shell, *asset, host);
  }
  return {404, std::string(kFrontendNotBuiltType), {}, std::string(kFrontendNotBuilt)};
}

middleware::Answer serve_spa(std::string_view target, std::string_view host) {
  return serve_spa(target, embedded_assets(), host);
}

}  // namespace vexo::server::spa
