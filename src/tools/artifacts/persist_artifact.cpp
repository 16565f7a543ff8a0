/*
 * Fetches a product's catalogue record, plans its paths, prepares loose files as a substitute and
 * hands everything to the storing routine. Roles and workflows also get a database row, written
 * after the names are accepted but before the files are stored. If the package is then refused,
 * the row is deleted again; other storing errors leave it. Skills have no row, so their directory
 * is the whole result.
 */
#include "tools/artifacts/persist_artifact.hpp"

#include <nlohmann/json.hpp>

#include "common/log.hpp"
#include "common/text.hpp"
#include "common/yaml.hpp"
#include "db/queries/roles.hpp"
#include "db/queries/workflows.hpp"
#include "tools/artifacts/artifact_store.hpp"

namespace vexo::tools {
namespace {

// "---", the name and description through the YAML emitter (so a line break in a cloud name cannot add keys),
// "---", then the body.
std::string generated_front_matter(std::string_view name, std::string_view description) {
  // Both values go through the emitter as text scalars, so characters with a meaning in YAML
  // cannot change the header's structure.
  auto header = common::yaml::Node::mapping();
  header.add("name", common::yaml::Node::text_scalar(name));
  // The header falls back to the name, but the body keeps the description as it is. For name
  // "notes" and no description, both keys hold "notes" and the body is a blank line.
  header.add("description", common::yaml::Node::text_scalar(description.empty() ? name : description));
  auto emitted = common::yaml::emit(header);
  // If the emitter fails, the header between the two markers is left empty and the document is
  // still produced.
  return "---\n" + emitted.value_or("") + "---\n" + std::string(description) + "\n";
}

// manifest.json of the loose form: sorted keys, two-space indentation, no trailing line break.
std::string loose_manifest(std::string_view code, std::string_view description, std::string_view name,
                           std::string_view type, std::string_view version) {
  // The keys come out sorted because nlohmann::json keeps object members in a std::map by default,
  // not because of the order written here.
  const nlohmann::json manifest = {
      {"code", code}, {"description", description}, {"name", name}, {"type", type}, {"version", version}};
  return manifest.dump(2);
}

}  // namespace

// The record's own text wins and is moved out unchanged. The name and description are used only
// when the record has no text, and generated is then true.
ProductDocument product_document(const comm::api::SkillDetail& detail, std::string_view name) {
  if (auto text = detail.document_text()) return {std::move(*text), false};
  return {generated_front_matter(name, detail.item.description), true};
}

// Returns the directory that store_artifact settled on, which differs between the sealed and the
// loose form, so callers should use the result instead of working out the path themselves.
std::expected<std::filesystem::path, ArtifactError> persist_skill_artifact(const comm::api::ApiClient& client,
                                                                           std::string_view skill_id,
                                                                           std::string_view name, std::string_view code,
                                                                           pakt::SigningKeyCache& signing_keys) {
  auto detail = client.fetch_skill(skill_id);
  if (!detail) return std::unexpected(ArtifactError{"fetch skill detail: " + detail.error().message()});
  const auto& item = detail->item;
  // The slug and version come from the fetched record, while the name is the caller's and serves
  // as the folder only when the slug is empty.
  auto place = plan_artifact(kSkillArtifact, item.slug, name, item.version);
  if (!place) return std::unexpected(ArtifactError{place.error()});

  const auto document = product_document(*detail, name);
  if (document.generated) {
    VLOG_INFO(kArtifactLogTarget, "API returned no manifest; generating from metadata", {{"skill", name}});
  } else {
    VLOG_DEBUG(kArtifactLogTarget, "using manifest from API",
               {{"skill", name}, {"len", std::uint64_t{document.text.size()}}});
  }
  // Prepared before the download is tried, because store_artifact needs them at hand if it falls
  // back. SKILL.md is required, so failing to write it fails the install; a failed manifest.json
  // is only logged.
  const std::vector<LooseFile> loose = {
      {"SKILL.md", document.text, true},
      {"manifest.json", loose_manifest(code, item.description, name, "skill", item.version), false}};
  auto stored =
      store_artifact(client, signing_keys, kSkillArtifact, *place, detail->package_location(skill_id), name, loose);
  // The error is passed on whole so that its refused flag reaches the caller.
  if (!stored) return std::unexpected(std::move(stored.error()));
  return stored->dir;
}

// The row carries the document text itself, so a role is recorded even when writing its loose
// files fails. An error after create_role does not by itself mean that the row is gone: it is
// deleted only for a refused package.
std::expected<void, ArtifactError> persist_role_artifact(const comm::api::ApiClient& client, std::string_view role_id,
                                                         std::string_view name, std::string_view code,
                                                         const db::DbPool& pool, pakt::SigningKeyCache& signing_keys) {
  auto detail = client.fetch_skill(role_id);
  if (!detail) return std::unexpected(ArtifactError{"fetch role detail: " + detail.error().message()});
  const auto& item = detail->item;
  // The names are checked before the row is written, so a refused name leaves nothing behind.
  auto place = plan_artifact(kRoleArtifact, item.slug, name, item.version);
  if (!place) return std::unexpected(ArtifactError{place.error()});

  const auto document = product_document(*detail, name);
  auto row = db::queries::create_role(pool, role_id, code, name, item.description, document.text, "", std::nullopt,
                                      std::nullopt);
  if (!row) return std::unexpected(ArtifactError{"create_role: " + row.error().message()});

  // Neither file is required, unlike SKILL.md for a skill: the text is already in the row, so a
  // failed write is logged and the role still counts as stored.
  const std::vector<LooseFile> loose = {
      {"ROLE.md", document.text, false},
      {"manifest.json", loose_manifest(code, item.description, name, "role", item.version), false}};
  auto stored =
      store_artifact(client, signing_keys, kRoleArtifact, *place, detail->package_location(role_id), name, loose);
  if (stored) return {};
  // Only a failed signature check undoes the row. Failing to create the directory or to write the
  // package returns an error with the row still in place.
  if (stored.error().refused) {
    // A refused role must not be restored at the next start.
    if (auto deleted = db::queries::delete_role(pool, role_id); !deleted) {
      // A failed delete is only logged, so the caller still receives the original refusal.
      VLOG_WARN(kArtifactLogTarget, "failed to delete refused role",
                {{"role", name}, {"error", deleted.error().message()}});
    }
  }
  return std::unexpected(std::move(stored.error()));
}

// Works like the role variant with one more step: once the files are stored, their location is
// written back to the row. That needs a second statement because whether the package or the loose
// form was used is known only after store_artifact returns.
std::expected<void, ArtifactError> persist_workflow_artifact(const comm::api::ApiClient& client,
                                                             std::string_view workflow_id, std::string_view name,
                                                             std::string_view code, const db::DbPool& pool,
                                                             pakt::SigningKeyCache& signing_keys) {
  auto detail = client.fetch_skill(workflow_id);
  if (!detail) return std::unexpected(ArtifactError{"fetch workflow detail: " + detail.error().message()});
  const auto& item = detail->item;
  auto place = plan_artifact(kWorkflowArtifact, item.slug, name, item.version);
  if (!place) return std::unexpected(ArtifactError{place.error()});

  // No document is generated for a workflow: a record without one gives an empty string, which
  // becomes NULL in the row and no WORKFLOW.md.
  const std::string document = detail->document_text().value_or("");
  // Without a type_config the definition is an empty string, not "{}", and the test further down
  // then leaves out workflow.json.
  const std::string definition = detail->type_config ? detail->type_config->dump() : "";
  auto row = db::queries::create_workflow(pool, workflow_id, code, name, item.version, definition,
                                          document.empty() ? std::nullopt : std::optional<std::string_view>(document),
                                          std::nullopt);
  if (!row) return std::unexpected(ArtifactError{"create_workflow: " + row.error().message()});

  // May stay empty when the record has neither document nor definition. A fallback then creates
  // just the directory and still succeeds.
  std::vector<LooseFile> loose;
  if (!document.empty()) loose.push_back({"WORKFLOW.md", document, false});
  if (!definition.empty()) loose.push_back({"workflow.json", definition, false});
  auto stored = store_artifact(client, signing_keys, kWorkflowArtifact, *place, detail->package_location(workflow_id),
                               name, loose);
  if (!stored) {
    if (stored.error().refused) {
      if (auto deleted = db::queries::delete_workflow(pool, workflow_id); !deleted) {
        VLOG_WARN(kArtifactLogTarget, "failed to delete refused workflow",
                  {{"workflow", name}, {"error", deleted.error().message()}});
      }
    }
    return std::unexpected(std::move(stored.error()));
  }
  // For the sealed form this is the .pakt file itself, not the unpacked directory in stored->dir;
  // for the loose form it is the folder holding the files.
  const auto recorded = stored->sealed ? place->package_path : place->dir;
  // Failing to record the path is only logged: the files and the row exist by then, and the
  // install still succeeds.
  if (auto set = db::queries::set_workflow_pakt_path(pool, common::text::to_utf8_lossy(recorded.string()), workflow_id);
      !set) {
    VLOG_WARN(kArtifactLogTarget, "failed to set pakt_path", {{"workflow", name}, {"error", set.error().message()}});
  }
  return {};
}

}  // namespace vexo::tools
