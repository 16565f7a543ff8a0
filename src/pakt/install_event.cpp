// Cloud app events. An install never touches the app's key until the downloaded package has been verified
// in a staging directory: a tampered or unsigned package leaves nothing behind and the installed version
// runs on.
#include "pakt/install_event.hpp"

#include <fstream>
#include <vector>

#include "common/json_record.hpp"
#include "common/log.hpp"
#include "common/path_component.hpp"
#include "common/random.hpp"
#include "net/http_client.hpp"
#include "pakt/json_value.hpp"
#include "pakt/launch.hpp"
#include "pakt/reader.hpp"
#include "pakt/registry.hpp"
#include "pakt/signing.hpp"

namespace vexo::pakt {
namespace {

namespace fs = std::filesystem;
namespace jr = common::json_record;

constexpr const char* kInstallLogTarget = "vexo_pakt::registry";

const jr::Reader<InstallEvent>& event_reader() {
  static const auto reader = jr::record<InstallEvent>(
      "InstallEvent", {jr::field("type", &InstallEvent::type), jr::field("tool_id", &InstallEvent::tool_id),
                       jr::field("payload", &InstallEvent::payload, any_json_value())});
  return reader;
}

// Removes the listed paths when it goes out of scope, unless released: a failed install leaves nothing.
class Cleanup {
 public:
  explicit Cleanup(std::vector<fs::path> paths) : paths_(std::move(paths)) {}
  ~Cleanup() {
    std::error_code ignored;
    for (const auto& path : paths_) fs::remove_all(path, ignored);
  }
  Cleanup(const Cleanup&) = delete;
  Cleanup& operator=(const Cleanup&) = delete;

 private:
  std::vector<fs::path> paths_;
};

// Streams the body into the file, refusing a body larger than max_bytes while it arrives.
std::expected<void, PaktError> download(const std::string& url, const fs::path& file, std::uint64_t max_bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  if (!out) return std::unexpected(PaktError::io(std::error_code(errno, std::generic_category())));
  net::HttpRequest request;
  request.url = url;
  int status = 0;
  std::uint64_t received = 0;
  bool too_large = false;
  bool write_failed = false;
  auto head = net::stream(
      request,
      [&](const net::HttpResponseHead& response) {
        status = response.status;
        return status >= 200 && status <= 299;
      },
      [&](std::string_view chunk) {
        received += chunk.size();
        if (received > max_bytes) {
          too_large = true;
          return false;
        }
        out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        write_failed = !out;
        return !write_failed;
      });
  if (status != 0 && (status < 200 || status > 299)) {
    return std::unexpected(
        PaktError::http(net::HttpError{net::HttpError::Kind::Other, "status " + std::to_string(status)}));
  }
  if (too_large) return std::unexpected(PaktError::extraction("download exceeds 500MB limit"));
  if (write_failed) return std::unexpected(PaktError::io(std::make_error_code(std::errc::io_error)));
  if (!head) return std::unexpected(PaktError::http(head.error()));
  out.close();
  if (!out) return std::unexpected(PaktError::io(std::make_error_code(std::errc::io_error)));
  return {};
}

// Replaces dest by source (a rename within the apps folder).
std::expected<void, PaktError> move_into_place(const fs::path& source, const fs::path& dest) {
  std::error_code ec;
  fs::remove_all(dest, ec);
  ec.clear();
  fs::rename(source, dest, ec);
  if (ec) return std::unexpected(PaktError::io(ec));
  return {};
}

}  // namespace

std::expected<InstallEvent, std::string> InstallEvent::parse(std::string_view json) {
  return jr::read(json, event_reader());
}

std::expected<void, PaktError> AppRegistry::handle_tool_event(const InstallEvent& event) {
  if (event.type == "tool_installed") return install(event.payload);
  if (event.type == "tool_uninstalled") return uninstall(event.tool_id);
  if (event.type == "tool_revoked") {
    if (auto valid = check_tool_id(event.tool_id); !valid) return valid;
    revoke(event.tool_id);
  }
  return {};
}

std::expected<void, PaktError> AppRegistry::install(const nlohmann::json& payload) {
  if (!payload.is_object() || !payload.contains("download_url") || !payload["download_url"].is_string()) {
    return std::unexpected(PaktError::other("missing download_url"));
  }
  const std::string url = payload["download_url"].get<std::string>();

  const fs::path staging_root = installed_dir() / ".tmp";
  std::error_code ec;
  fs::create_directories(staging_root, ec);
  if (ec) return std::unexpected(PaktError::io(ec));
  const std::string token = common::random::uuid_v4();
  const fs::path download_file = staging_root / (token + ".pakt");
  const fs::path staging = staging_root / token;
  Cleanup cleanup({download_file, staging});

  if (auto fetched = download(url, download_file, options_.max_download_bytes); !fetched) return fetched;

  auto manifest_bytes = reader::read_entry(download_file, "manifest.json");
  if (!manifest_bytes) return std::unexpected(std::move(manifest_bytes.error()));
  auto manifest = Manifest::parse(*manifest_bytes);
  if (!manifest) return std::unexpected(PaktError::manifest("invalid manifest: " + manifest.error()));
  if (auto valid = manifest->validate(); !valid) return valid;
  const std::string key = app_key(*manifest);
  if (auto valid = check_tool_id(key); !valid) return valid;
  if (!common::is_safe_path_component(manifest->version)) {
    return std::unexpected(PaktError::manifest("invalid version: " + manifest->version));
  }

  // Everything the version directory will hold is unpacked into staging and verified there first.
  fs::create_directories(staging, ec);
  if (ec) return std::unexpected(PaktError::io(ec));
  for (const char* name : {"binary", "app"}) {
    auto extracted = reader::extract_entry(download_file, name, staging / name);
    if (extracted) {
      fs::permissions(staging / name, fs::perms::owner_all, ec);
      if (ec) return std::unexpected(PaktError::io(ec));
      VLOG_INFO(kInstallLogTarget, "extracted binary from .pakt", {{"binary", name}});
      break;
    }
    if (extracted.error().kind() != PaktError::Kind::NotFound) return extracted;
  }
  (void)reader::extract_ui(download_file, staging);
  if (auto signatures = reader::extract_entry(download_file, "signatures.json", staging / "signatures.json");
      !signatures && signatures.error().kind() != PaktError::Kind::NotFound) {
    return signatures;
  }
  {
    std::ofstream out(staging / "manifest.json", std::ios::binary | std::ios::trunc);
    out << *manifest_bytes;
    if (!out) return std::unexpected(PaktError::io(std::make_error_code(std::errc::io_error)));
  }
  if (signing_keys()) {
    auto public_key = signing_keys()->get_key();
    if (!public_key) return std::unexpected(std::move(public_key.error()));
    if (auto verified = signing::verify_package(staging, *public_key); !verified) {
      return std::unexpected(PaktError::signing("signature verification failed: " + verified.error().message()));
    }
  }

  // Verified: the running app of the key stops before its files are replaced.
  remove(key);
  const fs::path app_dir = installed_dir() / key;
  fs::create_directories(app_dir, ec);
  if (ec) return std::unexpected(PaktError::io(ec));
  const fs::path sealed = app_dir / (manifest->version + ".pakt");
  const fs::path version_dir = app_dir / manifest->version;
  if (auto moved = move_into_place(download_file, sealed); !moved) return moved;
  if (auto moved = move_into_place(staging, version_dir); !moved) return moved;

  if (auto launched = signing::verify_and_launch(*this, *manifest, sealed, version_dir, false); !launched) {
    return launched;
  }
  // Older versions would be launched again at the next start: the installed one is the only one kept, and
  // with each package goes its folder (also one an earlier install left without its package). The entries are
  // listed before any is removed, since removing while listing can skip some.
  std::vector<fs::path> older;
  for (fs::directory_iterator it(app_dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path() != sealed && it->path() != version_dir) older.push_back(it->path());
  }
  for (const auto& entry : older) {
    std::error_code ignored;
    fs::remove_all(entry, ignored);
  }
  VLOG_INFO(kInstallLogTarget, "tool installed from URL (sealed .pakt)", {{"tool", key}});
  return {};
}

std::expected<void, PaktError> AppRegistry::uninstall(const std::string& key) {
  if (auto valid = check_tool_id(key); !valid) return valid;
  {
    std::unique_lock lock(running_mutex_);
    if (auto found = running_.find(key); found != running_.end() && !found->second.user_app) {
      AppRuntime runtime = std::move(found->second);
      running_.erase(found);
      runtime.stop();
    }
  }
  const fs::path app_dir = installed_dir() / key;
  std::error_code ec;
  if (fs::exists(app_dir, ec)) {
    fs::remove_all(app_dir, ec);
    if (ec) return std::unexpected(PaktError::io(ec));
  }
  VLOG_INFO(kInstallLogTarget, "tool uninstalled", {{"tool", key}});
  return {};
}

void AppRegistry::revoke(const std::string& key) {
  std::optional<fs::path> dir;
  {
    std::shared_lock lock(running_mutex_);
    // A user app's files are the user's: cloud events never quarantine them.
    if (auto found = running_.find(key); found != running_.end() && !found->second.user_app) dir = found->second.dir;
  }
  if (dir) quarantine(key, *dir, "revoked by Corvanet");
}

}  // namespace vexo::pakt
