/*
 * Keeps one finished database file per key in a cache folder and gives callers copies of it. A
 * request builds and publishes the file if it is missing, then copies it over the target. The
 * cached name appears only through a rename, so a file found under it is complete. A file that
 * exists is not rebuilt, so the key must change whenever the contents should.
 */
#include "support/template_db.hpp"

#include <unistd.h>

#include <system_error>

#include "common/random.hpp"

namespace vexo::test {
namespace {

// Templates live in the build tree (set by the build), so a clean build starts from nothing.
std::filesystem::path template_db_cache_dir() {
#ifdef VEXO_TEST_CACHE_DIR
  return std::filesystem::path(VEXO_TEST_CACHE_DIR);
#else
  return std::filesystem::temp_directory_path() / "vexo-test-cache";
#endif
}

std::string template_db_error(std::string_view what, const std::filesystem::path& path, const std::error_code& ec) {
  return std::string(what) + " " + path.string() + ": " + ec.message();
}

// Builds the template in a private folder beside the cache and renames the finished file into place.
std::expected<void, std::string> template_db_publish(const std::filesystem::path& cached,
                                                     const TemplateBuilder& build) {
  std::error_code ec;
  // The process id and random token give concurrent builders separate folders. Staying under the
  // cache folder keeps the rename on one filesystem, which it needs to be atomic.
  const auto work =
      cached.parent_path() / ("building-" + std::to_string(::getpid()) + "-" + common::random::hex_token(4));
  std::filesystem::create_directories(work, ec);
  if (ec) return std::unexpected(template_db_error("cannot create", work, ec));
  const auto file = work / cached.filename();
  auto built = build(file);
  if (built) {
    std::filesystem::rename(file, cached, ec);
    if (ec) built = std::unexpected(template_db_error("cannot publish", cached, ec));
  }
  // Cleanup has its own error code, so built still reports the outcome of the build and rename.
  std::error_code ignored;
  std::filesystem::remove_all(work, ignored);
  return built;
}

}  // namespace

std::filesystem::path template_db_file(std::string_view key) {
  return template_db_cache_dir() / ("db-" + std::string(key) + ".sqlite");
}

std::expected<void, std::string> copy_template_db(std::string_view key, const TemplateBuilder& build,
                                                  const std::filesystem::path& target) {
  const auto dir = template_db_cache_dir();
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return std::unexpected(template_db_error("cannot create", dir, ec));
  const auto cached = template_db_file(key);
  // exists also answers false when the lookup fails, so that case goes through a build too.
  if (!std::filesystem::exists(cached, ec)) {
    if (auto published = template_db_publish(cached, build); !published) return published;
  }
  std::filesystem::create_directories(target.parent_path(), ec);
  if (ec) return std::unexpected(template_db_error("cannot create", target.parent_path(), ec));
  std::filesystem::copy_file(cached, target, std::filesystem::copy_options::overwrite_existing, ec);
  if (ec) return std::unexpected(template_db_error("cannot copy the template to", target, ec));
  return {};
}

}  // namespace vexo::test
