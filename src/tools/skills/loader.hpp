#pragma once
// SkillLoader: the shared registry of live skills, one map from skill name (exact, case-sensitive) to skill
// behind a reader-writer lock. Readers hold the read lock only for one lookup or one copy; a reload
// replaces the map as a whole. Copies of a loader share the same map.
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "tools/skills/skill.hpp"

namespace vexo::tools::skills {

using SkillMap = std::unordered_map<std::string, Skill>;

class SkillLoader {
 public:
  // A loader with an empty map.
  SkillLoader();

  // A copy of the skill of that exact name, disabled or not; nothing when there is none.
  std::optional<Skill> get(std::string_view name) const;
  // Copies of every skill, highest priority first, equal priorities by name in byte order.
  std::vector<Skill> list() const;
  // Calls visit for every skill, in the map's own order, under the read lock: visit copies what it keeps
  // and must not call out to other components.
  void for_each(const std::function<void(const Skill&)>& visit) const;

  // Publishes a freshly built map in place of the current one.
  void replace_all(SkillMap skills);

 private:
  struct Shared {
    mutable std::shared_mutex mutex;
    SkillMap skills;
  };
  std::shared_ptr<Shared> shared_;
};

}  // namespace vexo::tools::skills
