#include "tools/skills/loader.hpp"

#include <algorithm>
#include <mutex>

namespace vexo::tools::skills {

SkillLoader::SkillLoader() : shared_(std::make_shared<Shared>()) {}

std::optional<Skill> SkillLoader::get(std::string_view name) const {
  std::shared_lock lock(shared_->mutex);
  const auto it = shared_->skills.find(std::string(name));
  if (it == shared_->skills.end()) return std::nullopt;
  return it->second;
}

std::vector<Skill> SkillLoader::list() const {
  std::vector<Skill> out;
  {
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
  std::shared_lock lock(shared_->mutex);
  for (const auto& [name, skill] : shared_->skills) visit(skill);
}

void SkillLoader::replace_all(SkillMap skills) {
  SkillMap old;
  {
    std::unique_lock lock(shared_->mutex);
    old.swap(shared_->skills);
    shared_->skills = std::move(skills);
  }
  // The old skills are dropped here, outside the lock.
}

}  // namespace vexo::tools::skills
