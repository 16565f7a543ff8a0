/*
 * Lists folders, opens the file dialog and serves stored files. Browsing expands a leading tilde,
 * checks that the path is a directory, and builds one JSON object for each entry along with a sort
 * key, so sorting never has to look inside the JSON. Serving checks the request path first as text
 * and then with its links resolved, and reads the bytes only after both checks.
 */
#include "server/handlers/files.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <system_error>

#include "common/fs.hpp"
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
  // Lower-cased name, used for comparing only; the answer carries the name in its own case.
  std::string key;
  Json json;
  bool is_dir = false;
};

// "~" alone or followed by a separator starts at the home folder; "~user" and the rest stay as given.
std::string files_expand_tilde(const std::string& path) {
  if (path.empty() || path[0] != '~') return path;
  if (path.size() > 1 && path[1] != '/' && path[1] != '\\') return path;
  const auto home = platform::known_folders::home();
  // The expanded path is written into the JSON answer, and the JSON writer throws on invalid
  // UTF-8, so a home folder with such a name leaves the tilde as it is.
  if (!home || !common::text::is_valid_utf8(home->native())) return path;
  // Dropping only the tilde keeps the separator: with the home folder "/home/u", "~/docs" becomes
  // "/home/u/docs".
  return home->native() + path.substr(1);
}

std::expected<Json, common::AppError> files_browse(const std::string& path) {
  std::error_code ec;
  const auto status = fs::status(path, ec);
  // A path that cannot be examined gets the same answer as one that does not exist.
  if (ec || !fs::exists(status)) return std::unexpected(common::AppError::not_found());
  if (!fs::is_directory(status)) return std::unexpected(common::AppError::validation("path is not a directory"));
  std::vector<ListedEntry> listed;
  // When the listing itself fails, the answer is still given, with an empty entries array.
  if (auto entries = platform::list_directory(path)) {
    listed.reserve(entries->size());
    for (auto& entry : *entries) {
      const std::string name = common::text::to_utf8_lossy(entry.name);
      const std::string full = common::text::to_utf8_lossy((fs::path(path) / entry.name).native());
      listed.push_back({common::text::to_lower(name),
                        Json{{"name", name}, {"path", full}, {"isDir", entry.is_dir}, {"size", entry.size}},
                        entry.is_dir});
    }
  }
  // Folders come first, then names without regard to case: "b.txt", "Zed" (a folder), "A.txt"
  // become "Zed", "A.txt", "b.txt". Names that differ only in case have equal keys and keep the
  // listing order.
  std::stable_sort(listed.begin(), listed.end(), [](const ListedEntry& a, const ListedEntry& b) {
    if (a.is_dir != b.is_dir) return a.is_dir;
    return a.key < b.key;
  });
  Json entries = Json::array();
  for (auto& entry : listed) entries.push_back(std::move(entry.json));
  return Json{{"path", path}, {"entries", std::move(entries)}};
}

// Only the text after the last dot counts and its case matters: "a.tar.json" is JSON, while
// "photo.PNG" falls back to the generic type. The returned view points at string literals, so it
// outlives the call.
std::string_view files_content_type(const fs::path& path) {
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {"html", "text/html"},        {"css", "text/css"},   {"js", "application/javascript"},
      {"json", "application/json"}, {"png", "image/png"},  {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},       {"gif", "image/gif"},  {"svg", "image/svg+xml"},
      {"pdf", "application/pdf"},   {"txt", "text/plain"}, {"log", "text/plain"},
  };
  const std::string name = path.filename().native();
  const auto dot = name.rfind('.');
  // A leading dot marks a hidden name, not an extension, so ".json" gets the generic type.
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
  // Joining a rooted path onto the base with "/" would replace the base instead of extending it.
  if (path.has_root_path() || path.is_absolute()) return false;
  // Whole components are compared, so "a..b/c" passes and "a/../c" does not.
  return std::none_of(path.begin(), path.end(), [](const fs::path& part) { return part == ".."; });
}

// True when the real path (links resolved) lies inside the real base folder.
bool files_really_inside(const fs::path& base, const fs::path& target) {
  std::error_code ec;
  // canonical needs an existing path; a failure on either side counts as outside.
  const auto real_base = fs::canonical(base, ec);
  if (ec) return false;
  const auto real_target = fs::canonical(target, ec);
  if (ec) return false;
  // Compares component by component, and the target is inside when the whole base was matched. For
  // the base "/d/files", the target "/d/files2/x" stops at "files" against "files2" and is
  // refused, though a plain text prefix would match.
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
  // A missing file and one that links lead out of the folder get the same answer, so the reply
  // does not tell them apart.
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
  return to_answer(files_browse(files_expand_tilde(string_member(*value, "path").value_or("~"))));
}

middleware::Answer pick_files(platform::FileDialog& dialog, std::stop_token stop) {
  return json_answer(Json{{"paths", dialog.pick_files("Select files", std::move(stop))}});
}

middleware::Answer serve_file(std::string_view relative_path) { return files_serve(relative_path); }

void add_routes(ApiHandlers& table, std::shared_ptr<platform::FileDialog> dialog, std::stop_token server_stop) {
  table["handlers::files::browse"] = [](const ApiCall& c) { return browse(RequestBody{c.content_type, c.body}); };
  // The handler holds a share of the dialog, which keeps it alive as long as the table entry; each
  // call passes on its own copy of the stop token.
  table["handlers::files::pick_files"] = [dialog = std::move(dialog), server_stop](const ApiCall&) {
    return pick_files(*dialog, server_stop);
  };
  table["handlers::files::serve_file"] = [](const ApiCall& c) { return serve_file(c.param("path")); };
}

}  // namespace vexo::server::handlers::files
