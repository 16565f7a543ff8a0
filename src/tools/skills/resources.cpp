// The resource files of a skill directory: listing them and reading one without leaving the directory.
#include <system_error>

#include "common/fs.hpp"
#include "common/text.hpp"
#include "tools/skills/skill.hpp"

namespace vexo::tools::skills {

namespace {

namespace fs = std::filesystem;

bool resources_ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

bool resources_excluded(std::string_view name) {
  return name.starts_with('.') || name == "manifest.json" || name == "signatures.json" ||
         resources_ascii_iequals(name, "SKILL.md");
}

// Depth first in listing order. Links to directories are listed as nothing: following them could leave the
// skill directory or loop.
void resources_collect(const fs::path& base, const fs::path& directory, std::vector<std::string>& out) {
  std::error_code ec;
  fs::directory_iterator it(directory, ec);
  if (ec) return;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return;
    const fs::path& path = it->path();
    if (resources_excluded(common::text::to_utf8_lossy(path.filename().string()))) continue;
    std::error_code kind_ec;
    const auto own = it->symlink_status(kind_ec);
    if (kind_ec) continue;
    if (fs::is_directory(own)) {
      resources_collect(base, path, out);
      continue;
    }
    if (fs::is_symlink(own) && fs::is_directory(it->status(kind_ec))) continue;
    out.push_back(common::text::to_utf8_lossy(path.lexically_relative(base).string()));
  }
}

// True when the components of dir are the first components of path.
bool resources_within(const fs::path& dir, const fs::path& path) {
  auto inner = path.begin();
  for (auto part = dir.begin(); part != dir.end(); ++part, ++inner) {
    if (part->empty() && std::next(part) == dir.end()) return true;  // a trailing separator
    if (inner == path.end() || *inner != *part) return false;
  }
  return true;
}

}  // namespace

std::vector<std::string> Skill::list_resources() const {
  std::vector<std::string> out;
  if (dir) resources_collect(*dir, *dir, out);
  return out;
}

std::expected<std::string, std::string> Skill::read_resource(std::string_view relative) const {
  constexpr std::string_view kTraversal = "path traversal not allowed";
  if (relative.find("..") != std::string_view::npos) return std::unexpected(std::string(kTraversal));
  if (!dir) return std::unexpected("skill has no resource directory");
  const fs::path joined = *dir / fs::path(relative);
  if (!resources_within(*dir, joined)) return std::unexpected(std::string(kTraversal));
  // Links inside the directory may point anywhere: the file must still lie inside once links are resolved.
  std::error_code ec;
  const fs::path real_dir = fs::canonical(*dir, ec);
  if (ec) return std::unexpected("failed to read resource: " + ec.message());
  const fs::path real_file = fs::canonical(joined, ec);
  if (ec) return std::unexpected("failed to read resource: " + ec.message());
  if (!resources_within(real_dir, real_file)) return std::unexpected(std::string(kTraversal));
  auto bytes = common::fs::read_file(real_file);
  if (!bytes) return std::unexpected("failed to read resource: " + bytes.error().message());
  return std::move(*bytes);
}

}  // namespace vexo::tools::skills
