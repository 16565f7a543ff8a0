/*
 * Registers a host program with Chromium-family browsers by writing one JSON manifest per browser
 * folder, and checks later whether that registration still holds. install builds the text once and
 * writes it to the folders manifest_dirs lists, while verify reads the same files back and
 * compares path and origins. Both sides build origins through origin_of and filter the configured
 * id through extra_id, so what install writes is what verify looks for. No state is kept between
 * calls; the files are the only record.
 */
#include "browser/native_host.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <optional>

#include "common/fs.hpp"
#include "common/log.hpp"
#include "common/text.hpp"
#include "platform/known_folders.hpp"

namespace vexo::browser::native_host {

namespace {

constexpr std::string_view kTarget = "vexo_browser::native_host";
// Brave's entry holds a slash, so joining it to the config folder yields two directory levels.
constexpr std::array<std::string_view, 4> kBrowserFolders{"google-chrome", "chromium", "BraveSoftware/Brave-Browser",
                                                          "microsoft-edge"};

bool is_builtin(std::string_view extension_id) {
  return std::find(kBuiltinExtensionIds.begin(), kBuiltinExtensionIds.end(), extension_id) !=
         kBuiltinExtensionIds.end();
}

// Keeps an empty or built-in id out of both the writing and the checking, so a manifest holds two
// origins, or three when a different id is configured.
bool extra_id(std::string_view extension_id) { return !extension_id.empty() && !is_builtin(extension_id); }

bool holds_origin(const nlohmann::json& origins, const std::string& origin) {
  return std::any_of(origins.begin(), origins.end(), [&](const nlohmann::json& entry) {
    // get_ref throws on a value of another type, so the string test has to come first; a number in
    // the list simply doesn't match.
    return entry.is_string() && entry.get_ref<const std::string&>() == origin;
  });
}

}  // namespace

std::string origin_of(std::string_view extension_id) { return "chrome-extension://" + std::string(extension_id) + "/"; }

std::vector<std::filesystem::path> manifest_dirs() {
  std::vector<std::filesystem::path> dirs;
  const auto config_home = platform::known_folders::roaming_app_data();
  // Without a config folder the list is empty, which makes install fail and verify return true.
  if (!config_home) return dirs;
  for (const auto folder : kBrowserFolders) dirs.push_back(*config_home / folder / "NativeMessagingHosts");
  return dirs;
}

std::expected<std::string, BrowserError> manifest_text(std::string_view host_path, std::string_view extension_id) {
  nlohmann::json origins = nlohmann::json::array();
  for (const auto id : kBuiltinExtensionIds) origins.push_back(origin_of(id));
  if (extra_id(extension_id)) origins.push_back(origin_of(extension_id));
  const nlohmann::json manifest = {{"allowed_origins", std::move(origins)},
                                   {"description", "Vexo Browser Automation Host"},
                                   {"name", kHostName},
                                   {"path", host_path},
                                   {"type", "stdio"}};
  try {
    // dump throws on text that isn't valid UTF-8, such as a path with stray bytes; the catch turns
    // that into an error result.
    return manifest.dump(2);
  } catch (const nlohmann::json::exception& error) {
    return std::unexpected(BrowserError(BrowserError::Kind::Json, error.what()));
  }
}

std::expected<void, BrowserError> install(std::string_view host_path, std::string_view extension_id) {
  auto text = manifest_text(host_path, extension_id);
  if (!text) return std::unexpected(text.error());
  std::size_t written = 0;
  for (const auto& dir : manifest_dirs()) {
    std::error_code error;
    // Missing folders are created, even for a browser that isn't installed, and one failing folder
    // doesn't stop the rest.
    std::filesystem::create_directories(dir, error);
    if (error) {
      VLOG_DEBUG(kTarget, "skipping native messaging dir", {{"dir", dir.string()}, {"error", error.message()}});
      continue;
    }
    const auto path = dir / kManifestFileName;
    if (auto saved = common::fs::write_file_atomic(path, *text); !saved) {
      VLOG_DEBUG(kTarget, "failed to write manifest", {{"path", path.string()}, {"error", saved.error().message()}});
      continue;
    }
    VLOG_INFO(kTarget, "installed native messaging host manifest", {{"path", path.string()}});
    ++written;
  }
  if (written == 0)
    return std::unexpected(BrowserError::other("Failed to install native messaging manifest to any browser"));
  return {};
}

// The first bad manifest settles the answer, even after a good one in an earlier folder.
bool verify(std::string_view host_path, std::string_view extension_id) {
  bool found = false;
  for (const auto& dir : manifest_dirs()) {
    auto bytes = common::fs::read_file(dir / kManifestFileName);
    // A missing, unreadable or non-UTF-8 file is passed over without counting as found, so one
    // good manifest with the other three missing still gives false.
    if (!bytes || !common::text::is_valid_utf8(*bytes)) continue;
    const auto manifest = nlohmann::json::parse(*bytes, nullptr, false);
    if (manifest.is_discarded()) return true;
    const auto path = manifest.is_object() ? manifest.find("path") : manifest.end();
    if (!manifest.is_object() || path == manifest.end() || !path->is_string() ||
        path->get_ref<const std::string&>() != host_path) {
      if (manifest.is_object() && path != manifest.end() && path->is_string()) {
        VLOG_INFO(kTarget, "native messaging manifest has stale binary path",
                  {{"expected", host_path}, {"actual", path->get_ref<const std::string&>()}});
      } else {
        VLOG_INFO(kTarget, "native messaging manifest has stale binary path", {{"expected", host_path}});
      }
      return true;
    }
    const auto origins = manifest.find("allowed_origins");
    const bool has_builtin = origins != manifest.end() && origins->is_array() &&
                             std::all_of(kBuiltinExtensionIds.begin(), kBuiltinExtensionIds.end(),
                                         [&](std::string_view id) { return holds_origin(*origins, origin_of(id)); });
    if (!has_builtin) {
      VLOG_INFO(kTarget, "native messaging manifest missing required extension origins");
      return true;
    }
    // has_builtin held, so origins is known to be an array and can be dereferenced here.
    if (extra_id(extension_id) && !holds_origin(*origins, origin_of(extension_id))) {
      VLOG_INFO(kTarget, "native messaging manifest missing configured extension origin",
                {{"extension_id", extension_id}});
      return true;
    }
    found = true;
  }
  return !found;
}

}  // namespace vexo::browser::native_host
