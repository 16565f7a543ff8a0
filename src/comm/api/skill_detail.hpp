#pragma once
// SkillDetail: the full catalogue record of one product (skill, workflow or role), GET /api/v1/skills/{id}.
// It is a catalogue skill row plus seven optional members that say how the product is installed, all side by
// side in one JSON object.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "comm/api/catalogue.hpp"

namespace vexo::comm::api {

struct SkillDetail {
  SkillItem item;
  std::optional<std::string> manifest_url;
  std::optional<nlohmann::json> manifest;
  std::optional<std::string> content_md;
  std::optional<std::string> type;
  std::optional<std::string> code;
  std::optional<nlohmann::json> type_config;
  std::optional<std::string> download_url;
  bool operator==(const SkillDetail&) const = default;

  // The product's definition document: a non-empty manifest string, else any other non-null manifest as
  // compact JSON, else a non-empty contentMd, else nothing.
  std::optional<std::string> document_text() const;
  // Where the sealed package is downloaded from: the downloadUrl when it is given and not empty, else the
  // cloud's download path of the requested product id.
  std::string package_location(std::string_view requested_id) const;
};

// Only an object is a SkillDetail; null counts as absent for the seven own members; a "verified" at the top
// level, like any other unknown key, is ignored.
const jr::Reader<SkillDetail>& skill_detail_reader();

// The thirteen row members always, then each own member that is present, never a null.
OrderedJson to_json(const SkillDetail& detail);

}  // namespace vexo::comm::api
