/*
 * Loads and saves the settings record that holds the token secret and lifetimes. A load tries the
 * existing file first, and whenever it has to make a new secret it passes the record through save
 * before returning it. The reader table and the serializer name the same three keys and have to be
 * changed together.
 */
#include "config/settings.hpp"

#include <filesystem>
#include <nlohmann/json.hpp>
#include <system_error>

#include "common/fs.hpp"
#include "common/json_record.hpp"
#include "common/log.hpp"
#include "common/random.hpp"
#include "common/text.hpp"
#include "config/data_dir.hpp"
#include "config/defaults.hpp"

namespace vexo::config {

namespace {

constexpr const char* kSettingsTarget = "vexo_config::settings";
constexpr const char* kSettingsFileName = "settings.json";
// The UTF-8 byte order mark that some editors put at the start of a file. It is not part of the
// JSON text, so it is cut off before parsing.
constexpr std::string_view kSettingsBom = "\xEF\xBB\xBF";

// The file holds the token-signing secret, so only its owner may read it, also after a rewrite.
constexpr auto kSettingsPermissions = std::filesystem::perms::owner_read | std::filesystem::perms::owner_write;

const common::json_record::Reader<Settings>& settings_reader() {
  namespace jr = common::json_record;
  // Built on the first call and shared afterwards. The initialisation of a local static is
  // thread-safe, so concurrent first loads are no problem.
  static const auto reader =
      jr::record<Settings>("Settings", {
                                           jr::field("accessSecret", &Settings::access_secret),
                                           jr::field("accessExpire", &Settings::access_expire),
                                           jr::field("refreshTokenExpire", &Settings::refresh_token_expire),
                                       });
  return reader;
}

// The JSON library's message without its "[json.exception...] " prefix.
std::string settings_json_message(const std::string& what) {
  // "[json.exception.type_error.316] invalid UTF-8 byte" becomes "invalid UTF-8 byte": the 2 skips
  // the bracket and the space. Text of another form is returned unchanged.
  const auto close = what.find("] ");
  return what.starts_with("[json.exception.") && close != std::string::npos ? what.substr(close + 2) : what;
}

// Pretty-printed with two-space indent, keys in field order, no newline after the closing brace.
std::expected<std::string, std::string> settings_serialize(const Settings& s) {
  try {
    // The ordered type keeps the order of insertion. The plain json type would sort the keys and
    // put accessExpire before accessSecret.
    nlohmann::ordered_json doc;
    doc["accessSecret"] = s.access_secret;
    doc["accessExpire"] = s.access_expire;
    doc["refreshTokenExpire"] = s.refresh_token_expire;
    return doc.dump(2);
  } catch (const nlohmann::json::exception& error) {
    // The dump throws when a string is not valid UTF-8. The exception is turned into an error here
    // so that save can report it.
    return std::unexpected(settings_json_message(error.what()));
  }
}

// Saves a newly made record and hands it back.
std::expected<Settings, common::AppError> settings_save_new(Settings s) {
  // If the save fails the record is dropped, so a caller never works with a new secret that would
  // be gone after a restart.
  if (auto saved = s.save(); !saved) return std::unexpected(saved.error());
  return s;
}

// Why an existing file could not be used, as the warning names it.
struct SettingsProblem {
  const char* stage;  // "read" or "parse"
  std::string error;
};

std::expected<Settings, SettingsProblem> settings_read_file(const std::filesystem::path& path) {
  auto bytes = common::fs::read_file(path);
  if (!bytes) return std::unexpected(SettingsProblem{"read", common::system_error_text(bytes.error())});
  if (!common::text::is_valid_utf8(*bytes)) return std::unexpected(SettingsProblem{"read", "file is not valid UTF-8"});
  std::string_view text = *bytes;
  // The view points into bytes, which must stay alive until the parse below is done.
  if (text.starts_with(kSettingsBom)) text.remove_prefix(kSettingsBom.size());
  auto parsed = common::json_record::read(text, settings_reader());
  if (!parsed) return std::unexpected(SettingsProblem{"parse", std::move(parsed.error())});
  return std::move(*parsed);
}

}  // namespace

std::expected<Settings, common::AppError> Settings::load() {
  auto dir = defaults::ensure_data_dir();
  if (!dir) return std::unexpected(dir.error());
  const auto path = *dir / kSettingsFileName;

  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  if (!ec && std::filesystem::exists(status)) {
    auto stored = settings_read_file(path);
    if (stored) {
      // The trimmed text gets a string of its own before access_secret, the source it was taken
      // from, is overwritten.
      const std::string secret(common::text::trim(stored->access_secret));
      if (!secret.empty()) {
        stored->access_secret = secret;
        return std::move(*stored);
      }
      // Only the secret is replaced, so lifetimes set by hand survive a blank one.
      stored->access_secret = settings::generate_access_secret();
      return settings_save_new(std::move(*stored));
    }
    VLOG_WARN(kSettingsTarget, "settings.json exists but failed to " + std::string(stored.error().stage) + ": " +
                                   stored.error().error + " \u2014 regenerating");
  }
  // The values are given by position: secret, access lifetime, refresh lifetime. Reordering the
  // members of Settings would silently change their meaning.
  return settings_save_new(Settings{settings::generate_access_secret(), settings::kDefaultLifetimeSeconds,
                                    settings::kDefaultLifetimeSeconds});
}

std::expected<void, common::AppError> Settings::save() const {
  auto dir = data_dir();
  if (!dir) return std::unexpected(dir.error());
  const auto path = *dir / kSettingsFileName;

  if (path.has_parent_path()) {
    std::error_code ec;
    // A directory that already exists is not an error here.
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) {
      return std::unexpected(
          common::AppError::config("failed to create settings directory: " + common::system_error_text(ec)));
    }
  }
  // Serialized before the file is touched, so a failure leaves the old settings in place.
  auto bytes = settings_serialize(*this);
  if (!bytes) return std::unexpected(common::AppError::config("failed to serialize settings: " + bytes.error()));
  // Replaced whole: a crash or a full disk must not leave a torn file that would cost the secret.
  if (auto written = common::fs::write_file_atomic(path, *bytes, kSettingsPermissions); !written) {
    return std::unexpected(common::AppError::io(written.error()));
  }
  return {};
}

namespace settings {

std::string generate_access_secret() { return common::random::hex_token(32); }

}  // namespace settings

}  // namespace vexo::config
