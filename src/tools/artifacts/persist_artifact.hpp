#pragma once
// Installs a skill, role or workflow redeemed at the cloud: its catalogue record is fetched and the product stored by
// the sealed-or-loose routine (tools/artifact_store.hpp); roles and workflows are also recorded in the database. An
// error's `refused` flag marks a package that failed its signature check: callers must not report that as installed.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "comm/api/api_client.hpp"
#include "comm/api/skill_detail.hpp"
#include "db/pool.hpp"
#include "pakt/signing_key_cache.hpp"
#include "tools/artifacts/artifact_store.hpp"

namespace vexo::tools {

// The definition document of a product (SKILL.md, ROLE.md): the record's own document text, else front matter
// generated from the name and the description. `generated` tells which.
struct ProductDocument {
  std::string text;
  bool generated = false;
};
ProductDocument product_document(const comm::api::SkillDetail& detail, std::string_view name);

// Stores the skill under <vexo>/skills and returns its directory: the unpacked package, or the folder of the
// loose SKILL.md and manifest.json. Errors: "fetch skill detail: ", "vexo_dir: ", "unsafe name: ",
// "create skill dir: ", "write .pakt: ", "verify .pakt: " (nothing installed), "write SKILL.md: ".
std::expected<std::filesystem::path, ArtifactError> persist_skill_artifact(const comm::api::ApiClient& client,
                                                                           std::string_view skill_id,
                                                                           std::string_view name, std::string_view code,
                                                                           pakt::SigningKeyCache& signing_keys);

// Records the role (kind = the install code, frontmatter empty, no pricing) and stores it under <vexo>/roles.
// Errors: "fetch role detail: ", "vexo_dir: ", "unsafe name: " (both before the row), "create_role: ",
// "create role dir: ", "write .pakt: ", and "verify .pakt: ", which also deletes the row this call created.
std::expected<void, ArtifactError> persist_role_artifact(const comm::api::ApiClient& client, std::string_view role_id,
                                                         std::string_view name, std::string_view code,
                                                         const db::DbPool& pool, pakt::SigningKeyCache& signing_keys);

// Records the workflow (definition = the compact JSON of typeConfig, skill_md = the document or NULL) and stores
// it under <vexo>/workflows; pakt_path then names the package, or the directory of the loose WORKFLOW.md and
// workflow.json. Errors: "fetch workflow detail: ", "vexo_dir: ", "unsafe name: " (both before the row),
// "create_workflow: ", "create workflow dir: ", "write .pakt: ", and "verify .pakt: ", which also deletes the
// row this call created so a refused workflow is neither listed nor run.
std::expected<void, ArtifactError> persist_workflow_artifact(const comm::api::ApiClient& client,
                                                             std::string_view workflow_id, std::string_view name,
                                                             std::string_view code, const db::DbPool& pool,
                                                             pakt::SigningKeyCache& signing_keys);

}  // namespace vexo::tools
