/*
 * Converts a DepRef to and from JSON and supplies the two spellings of its type. Reading accepts
 * exactly the words that json_form writes, so the two have to change together.
 */
#include "server/deps/dep_ref.hpp"

#include <nlohmann/json.hpp>

namespace vexo::server::deps {
namespace {

namespace jr = common::json_record;

// Matching is case-sensitive: "Skill", the spelling of text_form, is refused here as an unknown
// variant, with its position in the error.
jr::Reader<DepType> dep_type_reader() {
  auto read = [](const jr::Value& value) -> std::expected<DepType, std::string> {
    if (value.kind != jr::Value::Kind::String) return std::unexpected(jr::invalid_type(value, "enum DepType"));
    if (value.text == "skill") return DepType::Skill;
    if (value.text == "workflow") return DepType::Workflow;
    return std::unexpected(
        jr::with_position("unknown variant `" + value.text + "`, expected `skill` or `workflow`", value.at));
  };
  return {std::move(read), false};
}

}  // namespace

std::string_view json_form(DepType type) { return type == DepType::Skill ? "skill" : "workflow"; }

std::string_view text_form(DepType type) { return type == DepType::Skill ? "Skill" : "Workflow"; }

const jr::Reader<DepRef>& dep_ref_reader() {
  // Built on the first call and shared by later ones; C++ makes this initialisation safe when
  // several threads arrive at once.
  static const auto reader = jr::record<DepRef>("DepRef", {jr::field("reference", &DepRef::reference),
                                                           jr::field("depType", &DepRef::dep_type, dep_type_reader())});
  return reader;
}

nlohmann::json to_json(const DepRef& dep) {
  return nlohmann::json{{"depType", std::string(json_form(dep.dep_type))}, {"reference", dep.reference}};
}

}  // namespace vexo::server::deps
