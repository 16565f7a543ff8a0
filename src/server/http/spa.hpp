#pragma once
// The single-page web UI compiled into the executable: every request that no route matched is answered
// from it, with the file's bytes, a Content-Type by extension and a Cache-Control by path; every path that
// names no file gets the page shell, so the application routes on the client. The shell carries the page's
// Content-Security-Policy, the second line behind the sanitising of outside text.
#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/digest.hpp"
#include "common/embedded.hpp"
#include "server/http/middleware/answer.hpp"

namespace vexo::server {

// The files of the web UI built from web/, keyed by their path below its build output (generated at build
// time; empty when the build has no web UI).
std::span<const common::embedded::File> web_ui_files();

}  // namespace vexo::server

namespace vexo::server::spa {

// Body and Content-Type of the answer when the table has neither the requested file nor a page shell.
inline constexpr std::string_view kFrontendNotBuilt = "frontend not built";
inline constexpr std::string_view kFrontendNotBuiltType = "text/plain; charset=utf-8";

// One file as served: its bytes, inflated on first access and kept for the life of the table, and their
// SHA-256.
struct Asset {
  std::string_view contents;
  common::digest::Sha256 digest;
};

// A read-only, key-sorted view over a table of compressed files. Each file is inflated at most once, even
// under concurrent first lookups; later lookups share the bytes without locking or copying.
class AssetTable {
 public:
  // The files need not be sorted; they must outlive the table.
  explicit AssetTable(std::span<const common::embedded::File> files);
  ~AssetTable();
  AssetTable(const AssetTable&) = delete;
  AssetTable& operator=(const AssetTable&) = delete;

  // The file whose key equals `key` byte for byte once every "\" is read as "/"; nothing when there is
  // none (or its embedded bytes do not inflate).
  std::optional<Asset> lookup(std::string_view key) const;
  std::size_t size() const;

 private:
  struct Slot;
  std::size_t count_;
  std::unique_ptr<Slot[]> slots_;
};

// The table over web_ui_files(), built on first use and kept for the process.
const AssetTable& embedded_assets();

// Content-Type for a key: by the text after its last "." (over the whole key, case-sensitive); unknown or
// missing extensions are "application/octet-stream".
std::string_view content_type_for(std::string_view key);
// Cache-Control for a key: a year and immutable under "_app/immutable/", "no-cache" for the page shells
// "200.html" and "index.html", an hour for everything else.
std::string_view cache_control_for(std::string_view key);

// The Content-Security-Policy of a page shell: script from this origin and the shell's own inline scripts
// (by the SHA-256 of their text as served), style from this origin only, images also inline and from https
// (the store's pictures), no plug-ins, media, frames around it or base changes, and connections to this
// origin and to its WebSocket at `host` (the request's Host, already checked; nothing added when empty).
std::string shell_policy(std::string_view shell, std::string_view host);

// 200 with exactly Content-Type and Cache-Control (both chosen by `key`) and the asset's bytes; a page shell
// ("200.html", "index.html") also with its Content-Security-Policy for `host`.
middleware::Answer asset_response(std::string_view key, const Asset& asset, std::string_view host = {});

// Answers a request target (path and query as sent; method and body do not matter): the file the path names
// (leading "/"s removed, no percent-decoding), else "index.html", else "200.html", else 404 "frontend not
// built". `host` is the checked Host the page was asked for, named in the shell's policy.
middleware::Answer serve_spa(std::string_view target, const AssetTable& table, std::string_view host = {});
// serve_spa over the embedded table.
middleware::Answer serve_spa(std::string_view target, std::string_view host = {});

}  // namespace vexo::server::spa
