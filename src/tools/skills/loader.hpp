#pragma once
// SkillLoader: the shared registry of live skills, one map from skill name (exact, case-sensitive) to skill
// behind a reader-writer lock, built from the built-in, store-installed and user skill directories. Readers
// hold the read lock only for one lookup or one copy; a load reads every file first and replaces the map as
// a whole. Loads are serialised, so an older read never replaces a newer map. Copies of a loader share the
// same map.
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/fs_watch.hpp"
#include "tools/skills/skill.hpp"

namespace vexo::tools::skills {

inline constexpr std::string_view kLoaderTarget = "vexo_tools::skills::loader";

using SkillMap = std::unordered_map<std::string, Skill>;

class SkillWatcher;

class SkillLoader {
 public:
  // A loader without directories and with an empty map.
  SkillLoader();
  // A loader over the three skill directories, with an empty map until load_all.
  SkillLoader(std::filesystem::path builtin_dir, std::filesystem::path installed_dir, std::filesystem::path user_dir);

  const std::filesystem::path& builtin_dir() const { return builtin_dir_; }
  const std::filesystem::path& installed_dir() const { return installed_dir_; }
  const std::filesystem::path& user_dir() const { return user_dir_; }

  // Rebuilds the map from the three directories (user over installed over built-in; legacy YAML skills
  // never override) and publishes it; logs "loaded skills". Never fails: bad skills are logged and skipped.
  void load_all() const;

  // A copy of the skill of that exact name, disabled or not; nothing when there is none.
  std::optional<Skill> get(std::string_view name) const;
  // Copies of every skill, highest priority first, equal priorities by name in byte order.
  std::vector<Skill> list() const;
  // Calls visit for every skill, in the map's own order, under the read lock: visit copies what it keeps
  // and must not call out to other components.
  void for_each(const std::function<void(const Skill&)>& visit) const;

  // Publishes a freshly built map in place of the current one.
  void replace_all(SkillMap skills);

  // Starts watching the user and installed directories (those that exist now) and reloading after
  // changes, at most once a second. Watching lasts as long as the returned handle.
  std::unique_ptr<SkillWatcher> watch(
      const platform::fs_watch::NotifierFactory& notifiers = platform::fs_watch::create_notifier) const;

  // The direct subdirectories of dir holding SKILL.md (enabled) or else SKILL.md.disabled (disabled), as
  // user or installed skills.
  static std::vector<Skill> load_user_skills(const std::filesystem::path& dir, bool is_user);
  // Every directory below installed_dir, at any depth, holding SKILL.md.
  static std::vector<Skill> load_installed_skills(const std::filesystem::path& installed_dir);
  // The single-file skills "<name>.yaml" (enabled) and "<name>.yaml.disabled" (disabled) of dir.
  static std::vector<Skill> load_legacy_yaml(const std::filesystem::path& dir);
  // Removes every skill naming a dependency that the map (as given) does not hold.
  static void check_dependencies(SkillMap& skills);

 private:
  struct Shared {
    mutable std::shared_mutex mutex;
    SkillMap skills;
    std::mutex load_mutex;  // one load at a time, from reading the disk to the swap
  };
  std::filesystem::path builtin_dir_;
  std::filesystem::path installed_dir_;
  std::filesystem::path user_dir_;
  std::shared_ptr<Shared> shared_;
};

// The entry of dir named like `name` ignoring ASCII case: the exact spelling when present, else the first
// spelling in byte order, so the choice never depends on the listing order.
std::optional<std::filesystem::path> find_named_entry(const std::filesystem::path& dir, std::string_view name);

// The file holding skill `name` in skills_dir: name/SKILL.md (any case), else name.yaml, else
// name.yaml.disabled; nothing otherwise (a directory holding only SKILL.md.disabled included).
std::optional<std::filesystem::path> read_skill_source(const std::filesystem::path& skills_dir, std::string_view name);

}  // namespace vexo::tools::skills
