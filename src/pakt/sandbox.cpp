/*
 * Decides which file of an app directory may run and what environment it gets. find_binary picks a
 * candidate by name and place, check_binary then accepts or refuses that one candidate, and
 * app_env builds the variables for the process. The two steps do not fall back on each other: a
 * refused candidate ends the matter, even if another file in the directory would have passed.
 */
#include "pakt/sandbox.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "common/fs.hpp"
#include "common/text.hpp"
#include "platform/env.hpp"

namespace vexo::pakt::sandbox {
namespace {

namespace fs = std::filesystem;

// Follows links, so a linked "binary" is found, and then refused by check_binary. A dangling link
// counts as absent.
bool exists_following_links(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec) && !ec;
}

std::string path_text(const fs::path& path) { return common::text::to_utf8_lossy(path.native()); }

// Reads exactly four bytes, retrying interrupted reads; an early end is the "failed to fill whole buffer" error.
std::expected<std::array<unsigned char, 4>, PaktError> read_magic(const fs::path& path) {
  // An app's folder is placed by others: a named pipe in the binary's place must not hold the launch.
  auto opened = common::fs::open_regular_file(path);
  if (!opened) return std::unexpected(PaktError::io(opened.error()));
  // release hands the descriptor over to this function, so the loop leaves by break and not by
  // return, to reach the close below.
  const int fd = opened->release();
  std::array<unsigned char, 4> magic{};
  std::size_t filled = 0;
  std::expected<std::array<unsigned char, 4>, PaktError> result = magic;
  // One read may deliver fewer bytes than asked for, so filled records the progress: after 1 byte
  // the next call asks for 3 at offset 1. An interrupted call is repeated without changing it.
  while (filled < magic.size()) {
    const ssize_t got = ::read(fd, magic.data() + filled, magic.size() - filled);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      result = std::unexpected(PaktError::io(std::error_code(errno, std::generic_category())));
      break;
    }
    // The file ended early, so one of 0 to 3 bytes is an I/O error here and never reaches the
    // magic comparison.
    if (got == 0) {
      result = std::unexpected(PaktError::io(std::make_error_code(std::errc::io_error), "failed to fill whole buffer"));
      break;
    }
    filled += static_cast<std::size_t>(got);
  }
  ::close(fd);
  // result was copied from magic while that was still all zeros, so the bytes read have to be put
  // in now, unless an error was stored.
  if (result) result = magic;
  return result;
}

}  // namespace

std::expected<fs::path, PaktError> find_binary(const fs::path& app_dir) {
  // The order matters: if "binary" exists, "app" and "tmp" are not looked at.
  for (const char* name : {"binary", "app"}) {
    if (exists_following_links(app_dir / name)) return app_dir / name;
  }
  std::error_code ec;
  const fs::path tmp = app_dir / "tmp";
  if (fs::is_directory(tmp, ec)) {
    // Directory order is unspecified, so with several regular files in "tmp" the choice among them
    // is not predictable. An entry whose type cannot be read is passed over.
    for (fs::directory_iterator it(tmp, ec), end; !ec && it != end; it.increment(ec)) {
      std::error_code type_ec;
      if (it->is_regular_file(type_ec) && !type_ec) return it->path();
    }
  }
  return std::unexpected(PaktError::not_found("no binary found in app directory"));
}

std::expected<void, PaktError> check_binary(const fs::path& binary) {
  std::error_code ec;
  // symlink_status looks at the link itself and not at its target; with plain status the link test
  // below would never be true.
  const auto status = fs::symlink_status(binary, ec);
  if (ec || status.type() == fs::file_type::not_found) {
    // A missing file may be shown by the status alone, so an error code is supplied for the
    // message.
    if (!ec) ec = std::make_error_code(std::errc::no_such_file_or_directory);
    return std::unexpected(PaktError::sandbox("stat binary: " + PaktError::io(ec).text()));
  }
  if (fs::is_symlink(status)) return std::unexpected(PaktError::sandbox("binary is a symlink"));
  if (!fs::is_regular_file(status)) return std::unexpected(PaktError::sandbox("binary is not a regular file"));
  const auto size = fs::file_size(binary, ec);
  if (ec) return std::unexpected(PaktError::sandbox("stat binary: " + PaktError::io(ec).text()));
  // A file of 524288000 bytes passes and one of 524288001 does not.
  if (size > kMaxBinaryBytes) {
    return std::unexpected(PaktError::sandbox("binary exceeds size limit (" + std::to_string(size) + " > " +
                                              std::to_string(kMaxBinaryBytes) + ")"));
  }
  auto magic = read_magic(binary);
  if (!magic) return std::unexpected(std::move(magic.error()));
  const auto& m = *magic;
  static constexpr std::array<std::array<unsigned char, 4>, 6> kNative = {{
      {0x7F, 0x45, 0x4C, 0x46},  // ELF
      {0xFE, 0xED, 0xFA, 0xCE},  // Mach-O 32-bit, big-endian
      {0xFE, 0xED, 0xFA, 0xCF},  // Mach-O 64-bit, big-endian
      {0xCE, 0xFA, 0xED, 0xFE},  // Mach-O 32-bit, little-endian
      {0xCF, 0xFA, 0xED, 0xFE},  // Mach-O 64-bit, little-endian
      {0xCA, 0xFE, 0xBA, 0xBE},  // Mach-O universal
  }};
  // All four bytes must match here, while the "MZ" test below looks at the first two only.
  for (const auto& native : kNative) {
    if (m == native) return {};
  }
  if (m[0] == 'M' && m[1] == 'Z') return {};
  // Such a file would be refused by the last line too; this test only gives scripts a clearer
  // message.
  if (m[0] == '#' && m[1] == '!') return std::unexpected(PaktError::sandbox("scripts not allowed"));
  return std::unexpected(PaktError::sandbox("not a native binary"));
}

std::vector<std::pair<std::string, std::string>> app_env(const std::string& id, const std::string& name,
                                                         const std::string& version, const fs::path& app_dir,
                                                         const fs::path& socket, const fs::path& data_dir) {
  std::vector<std::pair<std::string, std::string>> env = {
      {"VEXO_APP_ID", id},
      {"VEXO_APP_NAME", name},
      {"VEXO_APP_VERSION", version},
      {"VEXO_APP_DIR", path_text(app_dir)},
      {"VEXO_APP_SOCK", path_text(socket)},
      {"VEXO_APP_DATA", path_text(data_dir)},
  };
  // A variable the server lacks is left out and not passed as empty. A name added to this list
  // becomes visible to every app launched with this environment.
  for (const char* inherited : {"PATH", "HOME", "TMPDIR", "LANG", "LC_ALL", "TZ"}) {
    if (auto value = platform::env::var(inherited)) env.emplace_back(inherited, std::move(*value));
  }
  return env;
}

}  // namespace vexo::pakt::sandbox
