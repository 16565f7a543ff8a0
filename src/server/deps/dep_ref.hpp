#pragma once
// A dependency of a skill, workflow or role: a skill or workflow named by a marketplace name
// ("@org/skills/name[@version]"), an install code ("SKIL-", "WORK-", "ROLE-") or a plain name.
#include <expected>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

#include "common/json_record.hpp"

namespace vexo::server::deps {

enum class DepType { Skill, Workflow };

// "skill" / "workflow": the form in JSON documents.
std::string_view json_form(DepType type);
// "Skill" / "Workflow": the form in UI events and visited-set keys.
std::string_view text_form(DepType type);

struct DepRef {
  std::string reference;  // kept exactly as it arrived
  DepType dep_type = DepType::Skill;

  bool operator==(const DepRef&) const = default;
};

// Reads {"depType": "skill"|"workflow", "reference": text}: both required, other members skipped, a member
// twice refused.
const common::json_record::Reader<DepRef>& dep_ref_reader();

// {"depType": ..., "reference": ...}
nlohmann::json to_json(const DepRef& dep);

}  // namespace vexo::server::deps
