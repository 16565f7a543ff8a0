#include "server/handlers/files/files.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <system_error>

#include "common/fs.hpp"
#include "common/json_string.hpp"
#include "common/text.hpp"
#include "config/data_dir.hpp"
#include "platform/dir_listing.hpp"
#include "platform/known_folders.hpp"

namespace vexo::server::handlers::files {

namespace {

using Json = nlohmann::json;
namespace fs = std::filesystem;

// One listed entry with its sort key, made once.
struct ListedEntry {
  std::string key;
  std::string name;
  bool is_dir = false;
  std::uint64_t size = 0;
};

// "~" alone or followed by a separator starts at the home folder; "~user" and the rest stay as given.
std::string files_expand_tilde(const std::string& path) {
  if (path.empty() || path[0] != '~') return path;
  if (path.size() > 1 && path[1] != '/' && path[1] != '\\') return path;
  const auto home = platform::known_folders::home();
  if (!home || !common::text::is_valid_utf8(home->native())) return path;
  return home->native() + path.substr(1);
}

// The answer's JSON written directly, byte for byte what the generic writer makes of
// {"entries": [{"isDir", "name", "path", "size"}...], "path"} (keys in that order, no spaces), so that a big
// folder is listed without building a document of ten thousand objects first.
std::string files_listing_json(const std::string& path, const std::vector<const ListedEntry*>& listed) {
  // An entry's path is the folder's, a separator unless the folder ends in one, and the name. Escaping goes
  // character by character, so the escaped parts join like the texts.
  const std::string quoted_prefix = common::json_string(path.ends_with('/') ? path : path + "/");
  const std::string_view prefix = std::string_view(quoted_prefix).substr(0, quoted_prefix.size() - 1);
  std::string out;
  out.reserve(64 + listed.size() * (prefix.size() + 96));
  out += "{\"entries\":[";
  std::string name;
  for (std::size_t i = 0; i < listed.size(); ++i) {
    const auto& entry = *listed[i];
    name.clear();
    common::append_json_string(name, entry.name);
    out += i == 0 ? "{\"isDir\":" : ",{\"isDir\":";
    out += entry.is_dir ? "true" : "false";
    out += ",\"name\":";
    out += name;
    out += ",\"path\":";
    out += prefix;
    out.append(name, 1);
    out += ",\"size\":";
    out += std::to_string(entry.size);
    out += '}';
  }
  out += "],\"path\":";
  common::append_json_string(out, path);
  out += '}';
  return out;
}

std::expected<std::string, common::AppError> files_browse(const std::string& path) {
  std::error_code ec;
  const auto status = fs::status(path, ec);
  if (ec || !fs::exists(status)) return std::unexpected(common::AppError::not_found());
  if (!fs::is_directory(status)) return std::unexpected(common::AppError::validation("path is not a directory"));
  std::vector<ListedEntry> listed;
  if (auto entries = platform::list_directory(path)) {
    listed.reserve(entries->size());
    for (auto& entry : *entries) {
      std::string name = common::text::to_utf8_lossy(entry.name);
      std::string key = common::text::to_lower(name);
      listed.push_back({std::move(key), std::move(name), entry.is_dir, entry.size});
    }
  }
  // Folders first, then by the lower-case name; equal keys keep the listing order.
  std::vector<const ListedEntry*> order;
  order.reserve(listed.size());
  for (const auto& entry : listed) order.push_back(&entry);
  std::stable_sort(order.begin(), order.end(), [](const ListedEntry* a, const ListedEntry* b) {
    if (a->is_dir != b->is_dir) return a->is_dir;
    return a->key < b->key;
  });
  return files_listing_json(path, order);
}

std::string_view files_content_type(const fs::path& path) {
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {"html", "text/html"},        {"css", "text/css"},   {"js", "application/javascript"},
      {"json", "application/json"}, {"png", "image/png"},  {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},       {"gif", "image/gif"},  {"svg", "image/svg+xml"},
      {"pdf", "application/pdf"},   {"txt", "text/plain"}, {"log", "text/plain"},
  };
  const std::string name = path.filename().native();
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return "application/octet-stream";
  const std::string_view extension = std::string_view(name).substr(dot + 1);
  for (const auto& [known, type] : kTypes) {
    if (extension == known) return type;
  }
  return "application/octet-stream";
}

// A path below the base: relative, without a root or a ".." component, and without a NUL byte.
bool files_stays_below(std::string_view relative) {
  if (relative.find('\0') != std::string_view::npos) return false;
  const fs::path path(relative);
  if (path.has_root_path() || path.is_absolute()) return false;
  return std::none_of(path.begin(), path.end(), [](const fs::path& part) { return part == ".."; });
}

// True when the real path (links resolved) lies inside the real base folder.
bool files_really_inside(const fs::path& base, const fs::path& target) {
  std::error_code ec;
  const auto real_base = fs::canonical(base, ec);
  if (ec) return false;
  const auto real_target = fs::canonical(target, ec);
  if (ec) return false;
  const auto [base_end, target_at] =
      std::mismatch(real_base.begin(), real_base.end(), real_target.begin(), real_target.end());
  return base_end == real_base.end();
}

middleware::Answer files_serve(std::string_view relative_path) {
  const auto data = config::data_dir();
  if (!data) return error_answer(data.error());
  const fs::path base = *data / "files";
  if (!files_stays_below(relative_path)) return error_answer(common::AppError::not_found());
  const fs::path target = base / fs::path(relative_path);
  std::error_code ec;
  if (!fs::exists(target, ec) || ec || !files_really_inside(base, target)) {
    return error_answer(common::AppError::not_found());
  }
  auto bytes = common::fs::read_file(target);
  if (!bytes) return error_answer(common::AppError::io(bytes.error()));
  return middleware::Answer{200, std::string(files_content_type(target)), {}, std::move(*bytes)};
}

}  // namespace

middleware::Answer browse(const RequestBody& body) {
  auto value = read_json_body(body);
  if (!value) return value.error();
  auto listing = files_browse(files_expand_tilde(string_member(*value, "path").value_or("~")));
  if (!listing) return error_answer(listing.error());
  return middleware::Answer{200, "application/json", {}, std::move(*listing)};
}

middleware::Answer pick_files(platform::FileDialog& dialog, std::stop_token stop) {
  return json_answer(Json{{"paths", dialog.pick_files("Select files", std::move(stop))}});
}

middleware::Answer serve_file(std::string_view relative_path) { return files_serve(relative_path); }

void add_routes(ApiHandlers& table, std::shared_ptr<platform::FileDialog> dialog, std::stop_token server_stop) {
  table["handlers::files::browse"] = [](const ApiCall& c) { return browse(RequestBody{c.content_type, c.body}); };
  table["handlers::files::pick_files"] = [dialog = std::move(dialog), server_stop](const ApiCall&) {
    return pick_files(*dialog, server_stop);
  };
  table["handlers::files::serve_file"] = [](const ApiCall& c) { return serve_file(c.param("path")); };
}

}  // namespace vexo::server::handlers::files
