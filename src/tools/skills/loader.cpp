/*
 * Builds the map of live skills from disk and hands out copies of it. A load gathers skills from
 * the built-in, installed and user directories in rising order of precedence, adds legacy YAML
 * files where a name is still free, drops skills with missing dependencies, and then swaps the
 * result in. Two locks divide the work: load_mutex keeps loads in sequence for their whole length,
 * while the reader-writer mutex guards just the map and is taken for writing only at the swap.
 * Files that cannot be read or parsed are left out, so one bad skill does not stop the rest.
 */
#include "tools/skills/loader.hpp"

#include <algorithm>
#include <system_error>
#include <unordered_set>

#include "common/fs.hpp"
#include "common/log.hpp"
#include "common/text.hpp"
#include "pakt/walk.hpp"
#include "tools/skills/skill_md.hpp"

namespace vexo::tools::skills {

namespace {

namespace fs = std::filesystem;

// Only A to Z are folded; bytes outside ASCII must be equal, so the result does not depend on a
// locale.
bool loader_ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Log form of a platform list: the entries linux and macos give ["linux", "macos"], an empty list
// gives [].
std::string loader_platform_text(const std::vector<std::string>& platforms) {
  std::string text = "[";
  for (std::size_t i = 0; i < platforms.size(); ++i) text += (i ? ", \"" : "\"") + platforms[i] + "\"";
  return text + "]";
}

// Reads and parses one skill file; logs and yields nothing when that fails.
std::optional<Skill> loader_read_skill(const fs::path& file) {
  auto bytes = common::fs::read_file(file);
  if (!bytes) {
    VLOG_WARN(kLoaderTarget, "failed to read SKILL.md", {{"path", file.string()}, {"error", bytes.error().message()}});
    return std::nullopt;
  }
  // Parsing ends with Skill::validate, so a file with sound YAML but a forbidden name or an
  // overlong description is dropped here too.
  auto skill = parse_skill_md(*bytes);
  if (!skill) {
    VLOG_WARN(kLoaderTarget, "failed to parse SKILL.md", {{"path", file.string()}, {"error", skill.error()}});
    return std::nullopt;
  }
  return std::move(*skill);
}

// Logged at debug level, not as a warning: a skill meant for another system is an ordinary case,
// not a broken file.
bool loader_platform_allows(const Skill& skill, std::string_view mismatch_message) {
  if (platform_matches(skill.platform)) return true;
  VLOG_DEBUG(kLoaderTarget, mismatch_message,
             {{"name", skill.name}, {"platform", loader_platform_text(skill.platform)}});
  return false;
}

// The name before every trailing copy of suffix.
std::string loader_strip_all(std::string name, std::string_view suffix) {
  while (name.ends_with(suffix)) name.resize(name.size() - suffix.size());
  return name;
}

}  // namespace

SkillLoader::SkillLoader() : shared_(std::make_shared<Shared>()) {}

SkillLoader::SkillLoader(fs::path builtin_dir, fs::path installed_dir, fs::path user_dir)
    : builtin_dir_(std::move(builtin_dir)),
      installed_dir_(std::move(installed_dir)),
      user_dir_(std::move(user_dir)),
      shared_(std::make_shared<Shared>()) {}

std::optional<Skill> SkillLoader::get(std::string_view name) const {
  std::shared_lock lock(shared_->mutex);
  const auto it = shared_->skills.find(std::string(name));
  if (it == shared_->skills.end()) return std::nullopt;
  // The copy is made while the lock is still held, so a load that swaps the map afterwards cannot
  // affect what the caller holds.
  return it->second;
}

std::vector<Skill> SkillLoader::list() const {
  std::vector<Skill> out;
  {
    // The lock covers the copying and ends with this block; sorting works on the private copies
    // and keeps no writer waiting.
    std::shared_lock lock(shared_->mutex);
    out.reserve(shared_->skills.size());
    for (const auto& [name, skill] : shared_->skills) out.push_back(skill);
  }
  std::sort(out.begin(), out.end(), [](const Skill& a, const Skill& b) {
    if (a.priority != b.priority) return a.priority > b.priority;
    return a.name < b.name;
  });
  return out;
}

void SkillLoader::for_each(const std::function<void(const Skill&)>& visit) const {
  // The read lock lasts through all the visits. A visit that called load_all or replace_all on
  // this loader would wait for a write lock that its own read lock blocks.
  std::shared_lock lock(shared_->mutex);
  for (const auto& [name, skill] : shared_->skills) visit(skill);
}

void SkillLoader::replace_all(SkillMap skills) {
  SkillMap old;
  {
    std::unique_lock lock(shared_->mutex);
    // The swap moves the old skills out and leaves an empty map for the assignment, so freeing
    // them does not lengthen the time readers wait.
    old.swap(shared_->skills);
    shared_->skills = std::move(skills);
  }
  // The old skills are dropped here, outside the lock.
}

void SkillLoader::load_all() const {
  // Held from the first directory read to the end. Readers do not take this mutex, so they go on
  // using the previous map while files are read.
  std::lock_guard serial(shared_->load_mutex);
  SkillMap skills;
  std::error_code ec;
  if (!builtin_dir_.empty() && fs::exists(builtin_dir_, ec)) {
    for (auto& skill : load_user_skills(builtin_dir_, false)) {
      // Built-in skills are switched on whatever file they came from, even one read from
      // SKILL.md.disabled.
      skill.enabled = true;
      skills.insert_or_assign(skill.name, std::move(skill));
    }
  }
  if (!installed_dir_.empty() && fs::exists(installed_dir_, ec)) {
    for (auto& skill : load_installed_skills(installed_dir_)) skills.insert_or_assign(skill.name, std::move(skill));
  }
  if (!user_dir_.empty() && fs::exists(user_dir_, ec)) {
    // Assigning replaces the whole record, the enabled flag included: a disabled user skill hides
    // an enabled installed or built-in skill of the same name.
    for (auto& skill : load_user_skills(user_dir_, true)) skills.insert_or_assign(skill.name, std::move(skill));
  }
  if (!user_dir_.empty()) {
    // try_emplace keeps an entry that is already there, which is why the legacy files come last:
    // demo.yaml is ignored when a directory has already supplied a skill named demo.
    for (auto& skill : load_legacy_yaml(user_dir_)) skills.try_emplace(skill.name, std::move(skill));
  }
  // This must wait until the sources are merged, since a user skill may depend on an installed or
  // built-in one.
  check_dependencies(skills);
  // Counted before the swap, because afterwards this variable holds the previous map.
  const auto count = static_cast<std::uint64_t>(skills.size());
  {
    std::unique_lock lock(shared_->mutex);
    shared_->skills.swap(skills);
  }
  VLOG_INFO(kLoaderTarget, "loaded skills",
            {{"count", count}, {"installed_dir", installed_dir_.string()}, {"user_dir", user_dir_.string()}});
}

std::vector<Skill> SkillLoader::load_user_skills(const fs::path& dir, bool is_user) {
  std::vector<Skill> out;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) {
    VLOG_WARN(kLoaderTarget, "failed to read skills directory", {{"error", ec.message()}, {"dir", dir.string()}});
    return out;
  }
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code kind_ec;
    if (!it->is_directory(kind_ec)) continue;
    const fs::path& skill_dir = it->path();
    bool enabled = true;
    // SKILL.md is looked for first, so a directory holding both forms yields an enabled skill,
    // read from SKILL.md.
    auto file = find_named_entry(skill_dir, "SKILL.md");
    if (!file) {
      file = find_named_entry(skill_dir, "SKILL.md.disabled");
      enabled = false;
    }
    if (!file) continue;
    auto skill = loader_read_skill(*file);
    if (!skill) continue;
    skill->path = *file;
    skill->dir = skill_dir;
    skill->enabled = enabled;
    // This overwrites any source given in the front matter: the directory a skill lies in decides,
    // not its own text. The built-in directory is read with is_user false and so counts as
    // Installed.
    skill->source = is_user ? SkillSource::User : SkillSource::Installed;
    // The platform list is part of the front matter, so the file has to be parsed before this can
    // be decided.
    if (!loader_platform_allows(*skill, "skipping skill: platform mismatch")) continue;
    out.push_back(std::move(*skill));
  }
  return out;
}

std::vector<Skill> SkillLoader::load_installed_skills(const fs::path& installed_dir) {
  std::vector<Skill> out;
  pakt::reader::find_artifact_dirs(installed_dir, "SKILL.md", [&](const fs::path& skill_dir) {
    // The walk passes on the directory alone, so the file is looked up again to get its real
    // spelling on disk.
    const auto file = find_named_entry(skill_dir, "SKILL.md");
    if (!file) return;
    auto skill = loader_read_skill(*file);
    if (!skill) return;
    // An installed skill has no switched-off form here, as SKILL.md.disabled is not looked for.
    skill->enabled = true;
    skill->source = SkillSource::Installed;
    skill->path = *file;
    skill->dir = skill_dir;
    if (!loader_platform_allows(*skill, "skipping installed skill: platform mismatch")) return;
    out.push_back(std::move(*skill));
  });
  return out;
}

std::vector<Skill> SkillLoader::load_legacy_yaml(const fs::path& dir) {
  std::vector<Skill> out;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    // The name becomes a map key and is shown to others, so bytes that are not UTF-8 are replaced
    // first.
    const std::string file_name = common::text::to_utf8_lossy(it->path().filename().string());
    Skill skill;
    if (file_name.ends_with(".yaml.disabled")) {
      skill.name = loader_strip_all(file_name, ".yaml.disabled");
      skill.enabled = false;
    } else if (file_name.ends_with(".yaml")) {
      skill.name = loader_strip_all(file_name, ".yaml");
      skill.enabled = true;
    } else {
      continue;
    }
    auto text = common::fs::read_file(it->path());
    if (!text || !common::text::is_valid_utf8(*text)) continue;
    skill.description = "YAML skill (legacy format)";
    // The file is not parsed as YAML: its whole text becomes the body. The name comes from the
    // file name and does not pass Skill::validate, and dir stays unset, so such a skill has no
    // resources.
    skill.body = std::move(*text);
    skill.path = it->path();
    skill.source = SkillSource::User;
    out.push_back(std::move(skill));
  }
  return out;
}

void SkillLoader::check_dependencies(SkillMap& skills) {
  std::unordered_set<std::string> names;
  // The names are taken before anything is erased, so the result does not depend on the map's
  // order. If a needs b and b needs an absent c, b is removed and a stays. Disabled skills count
  // as present.
  for (const auto& [name, skill] : skills) names.insert(name);
  for (auto it = skills.begin(); it != skills.end();) {
    const auto missing = std::find_if(it->second.dependencies.begin(), it->second.dependencies.end(),
                                      [&](const std::string& dependency) { return !names.contains(dependency); });
    if (missing == it->second.dependencies.end()) {
      ++it;
      continue;
    }
    VLOG_WARN(kLoaderTarget, "skill skipped: missing dependency", {{"skill", it->first}, {"missing_dep", *missing}});
    // The warning above has to come first, as it reads the key and the dependency out of the entry
    // erased here. erase returns the next entry, so the loop does not advance by itself in this
    // case.
    it = skills.erase(it);
  }
}

std::optional<fs::path> find_named_entry(const fs::path& dir, std::string_view name) {
  std::optional<std::string> best;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return std::nullopt;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return std::nullopt;
    const std::string entry = it->path().filename().string();
    if (!common::text::is_valid_utf8(entry) || !loader_ascii_iequals(entry, name)) continue;
    if (entry == name) return it->path();
    // With SKILL.MD and Skill.md present but no SKILL.md, the first is chosen, because capital K
    // sorts before small k.
    if (!best || entry < *best) best = entry;
  }
  if (!best) return std::nullopt;
  return dir / *best;
}

std::optional<fs::path> read_skill_source(const fs::path& skills_dir, std::string_view name) {
  const fs::path entry = skills_dir / std::string(name);
  std::error_code ec;
  if (fs::is_directory(entry, ec)) {
    // A directory without SKILL.md does not end the search; the single files beside it are still
    // tried.
    if (auto file = find_named_entry(entry, "SKILL.md")) return file;
  }
  for (const char* suffix : {".yaml", ".yaml.disabled"}) {
    fs::path file = skills_dir / (std::string(name) + suffix);
    if (fs::exists(file, ec)) return file;
  }
  return std::nullopt;
}

}  // namespace vexo::tools::skills
