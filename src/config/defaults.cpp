/*
 * Builds the folder tree below the data directory, narrows the modes of what already exists there,
 * and reads and writes two small files at its top. The functions ask data_dir() anew on each call,
 * directly or through a helper, so they share no state. New folders go through create_dir and
 * existing entries through tighten, while the path accessors only join names. Errors travel back
 * as AppError, except that tightening and the identity's read and ensure steps have no error
 * result and fall back to a warning, an empty value or a fresh id.
 */
#include "config/defaults.hpp"

#include <array>
#include <chrono>
#include <system_error>
#include <vector>

#include "common/fs.hpp"
#include "common/log.hpp"
#include "common/random.hpp"
#include "common/text.hpp"
#include "config/data_dir.hpp"

namespace vexo::config::defaults {

namespace {

constexpr const char* kTarget = "vexo_config::defaults";

// Creates the folder (and missing parents) private to the owner, with "failed to create <what>: <system text>"
// as a data-directory error.
std::expected<void, common::AppError> create_dir(const std::filesystem::path& path, const std::string& what) {
  if (auto made = common::fs::create_private_directories(path); !made) {
    return std::unexpected(common::AppError::data_dir("failed to create " + what + ": " + made.error().message()));
  }
  return {};
}

// The folders of the layout below the data directory, parents before children.
std::vector<std::filesystem::path> layout_dirs() {
  // Serves tighten_permissions only. ensure_layout spells out the same tree itself, so a folder
  // added in one place must be added in the other.
  std::vector<std::filesystem::path> dirs{"data", "bundled", std::filesystem::path("bundled") / "skills"};
  for (const char* parent : {"vexo", "user"}) {
    dirs.emplace_back(parent);
    for (const char* kind : {"skills", "tools", "workflows", "roles"})
      dirs.push_back(std::filesystem::path(parent) / kind);
  }
  return dirs;
}

// The files at the top of the data directory that hold secrets or user data.
constexpr std::array<const char*, 4> kPrivateTopFiles = {"settings.json", "bot_id", ".setup-complete", ".mcp-key"};

// Sets the mode of an existing entry; a missing one is fine, any other failure is a warning.
void tighten(const std::filesystem::path& path, std::filesystem::perms mode) {
  std::error_code ec;
  // Looks at the entry itself, not through a link: permissions() would follow a link and change
  // the mode of its target, so links are left alone.
  const auto status = std::filesystem::symlink_status(path, ec);
  if (ec || !std::filesystem::exists(status) || std::filesystem::is_symlink(status)) return;
  // The mask includes the set-id and sticky bits, so a folder at 02700 differs from 0700 and is
  // reset. An equal mode skips the change and with it a needless warning.
  if ((status.permissions() & std::filesystem::perms::mask) == mode) return;
  std::filesystem::permissions(path, mode, std::filesystem::perm_options::replace, ec);
  if (ec) VLOG_WARN(kTarget, "failed to restrict permissions", {{"path", path.string()}, {"error", ec.message()}});
}

std::expected<std::filesystem::path, common::AppError> under_data_dir(const std::filesystem::path& relative) {
  auto dir = data_dir();
  if (!dir) return std::unexpected(dir.error());
  // An absolute argument would replace the data directory in this join, so callers pass relative
  // names.
  return *dir / relative;
}

}  // namespace

std::expected<std::filesystem::path, common::AppError> ensure_data_dir() {
  auto dir = data_dir();
  if (!dir) return dir;
  // The root gets its own call, although the next one would create it as a missing parent, so that
  // a failure there is reported under the right name.
  if (auto made = create_dir(*dir, "data directory"); !made) return std::unexpected(made.error());
  if (auto made = create_dir(*dir / "data", "data/data directory"); !made) return std::unexpected(made.error());
  return dir;
}

// The folders bundled, vexo and user have no call of their own because they arise as parents of
// their children. After a failure, folders already made stay.
std::expected<void, common::AppError> ensure_layout() {
  auto dir = data_dir();
  if (!dir) return std::unexpected(dir.error());
  if (auto made = create_dir(*dir / "data", "data/ directory"); !made) return made;
  if (auto made = create_dir(*dir / "bundled" / "skills", "bundled/skills directory"); !made) return made;
  for (const char* parent : {"vexo", "user"}) {
    for (const char* kind : {"skills", "tools", "workflows", "roles"}) {
      const std::string what = std::string(parent) + "/" + kind + " directory";
      if (auto made = create_dir(*dir / parent / kind, what); !made) return made;
    }
  }
  return {};
}

void tighten_permissions(const std::filesystem::path& database) {
  auto dir = data_dir();
  // With an empty data directory the names below would resolve against the working directory, so
  // nothing is tightened then, not even the database.
  if (!dir || dir->empty()) return;
  // The root goes first: at 0700 it already bars other ordinary users from the entries below while
  // those are still being changed.
  tighten(*dir, common::fs::kPrivateDirMode);
  for (const auto& relative : layout_dirs()) tighten(*dir / relative, common::fs::kPrivateDirMode);
  for (const char* name : kPrivateTopFiles) tighten(*dir / name, common::fs::kPrivateFileMode);
  if (database.empty()) return;
  // The suffix is added to the file name's text, so a.db also gives a.db-wal and a.db-shm. SQLite
  // keeps recent changes in the -wal file, which therefore needs the same mode.
  for (const char* suffix : {"", "-wal", "-shm"}) {
    tighten(std::filesystem::path(database.string() + suffix), common::fs::kPrivateFileMode);
  }
}

std::expected<std::filesystem::path, common::AppError> vexo_dir() { return under_data_dir("vexo"); }
std::expected<std::filesystem::path, common::AppError> user_dir() { return under_data_dir("user"); }
std::expected<std::filesystem::path, common::AppError> bundled_skills_dir() {
  return under_data_dir(std::filesystem::path("bundled") / "skills");
}

std::optional<std::string> read_bot_id() {
  auto path = under_data_dir("bot_id");
  if (!path) return std::nullopt;
  auto content = common::fs::read_file(*path);
  if (!content || !common::text::is_valid_utf8(*content)) return std::nullopt;
  const auto trimmed = common::text::trim(*content);
  // A hyphenated UUID has 32 digits and 4 hyphens. Only the length is tested, so other text of 36
  // bytes passes too.
  if (trimmed.size() != 36) return std::nullopt;
  return std::string(trimmed);
}

std::expected<void, common::AppError> write_bot_id(const std::string& id) {
  auto path = under_data_dir("bot_id");
  if (!path) return std::unexpected(path.error());
  // Written whole-or-nothing: a crash mid-write must not lose the installation's identity.
  if (auto written = common::fs::write_file_atomic(*path, id, common::fs::kPrivateFileMode); !written) {
    return std::unexpected(common::AppError::io(written.error()));
  }
  return {};
}

// A missing, unreadable or wrongly sized file leads to a new identity that replaces it. If storing
// fails, nothing remembers the id, and the next call makes a different one.
std::string ensure_bot_id() {
  if (auto id = read_bot_id()) return *id;
  std::string id = common::random::uuid_v4();
  if (auto written = write_bot_id(id); !written) {
    VLOG_WARN(kTarget, "failed to persist new bot_id: " + written.error().message());
  }
  return id;
}

// Content is not read, so an empty file counts. The status follows links, so a dangling link means
// false, as does a status error; only an undetermined data directory is an error.
std::expected<bool, common::AppError> is_setup_complete() {
  auto path = under_data_dir(".setup-complete");
  if (!path) return std::unexpected(path.error());
  std::error_code ec;
  const auto status = std::filesystem::status(*path, ec);
  return !ec && std::filesystem::exists(status);
}

std::expected<void, common::AppError> mark_setup_complete() {
  auto dir = ensure_data_dir();
  if (!dir) return std::unexpected(dir.error());
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  // A clock set before 1970 gives a negative count, which is stored as 0. The explicit type is
  // needed because both arguments of std::max must agree.
  const auto seconds = std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::seconds>(now).count());
  if (auto written = common::fs::write_file_atomic(*dir / ".setup-complete", std::to_string(seconds),
                                                   common::fs::kPrivateFileMode);
      !written) {
    return std::unexpected(common::AppError::io(written.error()));
  }
  return {};
}

}  // namespace vexo::config::defaults
